import sys
from pathlib import Path

# The simulated run transcribed line for line, shared with the kernel tests.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "native"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
