import sys
from zelto.tavrin.gastrel import main
sys.exit(main())
