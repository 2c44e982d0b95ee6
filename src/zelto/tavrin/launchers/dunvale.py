import sys
from zelto.tavrin.dunvale import main
sys.exit(main())
