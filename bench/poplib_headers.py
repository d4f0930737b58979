#!/usr/bin/env python3
"""The header pass done with the standard library's poplib, for comparison:
log in, LIST, TOP n 1 for every message, QUIT. Prints the seconds taken
(interpreter start-up not counted)."""
import poplib
import sys
import time


def main():
    host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    start = time.perf_counter()
    pop = poplib.POP3(host, port, timeout=30)
    pop.user(user)
    pop.pass_(password)
    _, listing, _ = pop.list()
    headers = 0
    for entry in listing:
        number = int(entry.split()[0])
        _, lines, _ = pop.top(number, 1)
        headers += len(lines)
    pop.quit()
    print(f"{time.perf_counter() - start:.6f} {len(listing)}")


if __name__ == "__main__":
    main()
