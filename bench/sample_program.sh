#!/bin/sh
# Prints the PSPP program of the benchmarks' sample data: CASES cases (default 1,000,000) of 20
# variables, 16 numbers (one a datetime) and 4 strings; the caller appends its SAVE commands.
#
#   bench/sample_program.sh [CASES] > make.sps
cases=${1:-1000000}
cat <<SPS
INPUT PROGRAM.
LOOP #i = 1 TO $cases.
COMPUTE id = #i.
COMPUTE n1 = MOD(#i, 97).
COMPUTE n2 = #i / 7.
COMPUTE n3 = MOD(#i, 5) - 2.
COMPUTE n4 = #i * 1.25.
COMPUTE n5 = MOD(#i, 1000) / 10.
COMPUTE n6 = MOD(#i, 3).
COMPUTE n7 = SQRT(#i).
COMPUTE n8 = MOD(#i, 151).
COMPUTE n9 = #i / 3.
COMPUTE n10 = MOD(#i, 2).
COMPUTE n11 = LN(#i).
COMPUTE n12 = MOD(#i, 60).
COMPUTE n13 = #i * 100.
COMPUTE n14 = MOD(#i, 11) * 0.5.
COMPUTE n15 = 13166064000 + #i * 60.
STRING s1 (A8) /s2 (A16) /s3 (A24) /s4 (A40).
COMPUTE s1 = STRING(MOD(#i, 1000), F4.0).
COMPUTE s2 = CONCAT("row ", STRING(#i, F8.0)).
COMPUTE s3 = "constant text".
COMPUTE s4 = CONCAT("a longer value ", STRING(MOD(#i, 77), F3.0)).
END CASE.
END LOOP.
END FILE.
END INPUT PROGRAM.
FORMATS n15 (DATETIME20).
SPS
