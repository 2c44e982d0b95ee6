import sys
from zelto.tavrin.ferrow import main
sys.exit(main())
