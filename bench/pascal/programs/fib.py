# Recursive Fibonacci: routine calls, comparisons and integer arithmetic.
import time


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


t = time.process_time()
r = fib(27)
print(r, time.process_time() - t)
