# Writes the MAT-files the MAT benchmarks read: a 1,000,000 x 20 double matrix "m" saved by scipy
# as Level 5 (plain.mat), Level 5 compressed (packed.mat) and Level 4 (four.mat).
#   /usr/bin/python3 bench/mat_data.py [ROWS]
import sys
import numpy as np
import scipy.io as s

rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
rng = np.random.default_rng(7)
m = np.round(rng.normal(size=(rows, 20)) * 1000, 3)
s.savemat("plain.mat", {"m": m}, format="5")
s.savemat("packed.mat", {"m": m}, format="5", do_compression=True)
s.savemat("four.mat", {"m": m}, format="4")
