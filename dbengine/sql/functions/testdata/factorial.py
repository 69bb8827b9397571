# Prints n! for n = 0 .. the first argument, one per line: the oracle of the recursive-function test.
import math
import sys

for n in range(int(sys.argv[1]) + 1):
    print(math.factorial(n))
