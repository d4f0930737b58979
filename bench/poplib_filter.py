#!/usr/bin/env python3
"""The filter run done with the standard library's poplib, for comparison:
log in, LIST, TOP n 1 for every message, DELE each message whose From or
Reply-To holds none of the trusted texts, QUIT. Prints the seconds taken
(interpreter start-up not counted) and the number deleted."""
import poplib
import sys
import time


def senders(lines):
    found = []
    for raw in lines:
        line = raw.decode("latin-1")
        if line.startswith("From:"):
            found.append(line[6:])
        elif line.lower().startswith("reply-to:"):
            found.append(line[10:])
    return " ".join(found).lower()


def main():
    host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    trusted = [t.lower() for t in sys.argv[5:]]
    start = time.perf_counter()
    pop = poplib.POP3(host, port, timeout=30)
    pop.user(user)
    pop.pass_(password)
    _, listing, _ = pop.list()
    deleted = 0
    for entry in listing:
        number = int(entry.split()[0])
        _, lines, _ = pop.top(number, 1)
        text = senders(lines)
        if not any(t in text for t in trusted):
            pop.dele(number)
            deleted += 1
    pop.quit()
    print(f"{time.perf_counter() - start:.6f} {deleted}")


if __name__ == "__main__":
    main()
