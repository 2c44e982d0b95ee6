import sys
from zelto.tavrin.tarnwick import main
sys.exit(main())
