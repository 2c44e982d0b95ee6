import sys
from zelto.tavrin.orbask import main
sys.exit(main())
