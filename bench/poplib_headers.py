#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The same jobs done with the standard library's poplib, for comparison.

poplib_headers.py HOST PORT USER PASSWORD
    the header pass: log in, LIST, TOP n 1 for every message, QUIT.
poplib_headers.py HOST PORT USER PASSWORD TRUSTED...
    the filter run: as above, and DELE every message whose From and
    Reply-To lines hold none of the TRUSTED texts (case ignored) before QUIT.
poplib_headers.py --ssl HOST PORT ...
    the same over POP3S (POP3_SSL), trusting what SSL_CERT_FILE names.

Prints the seconds taken (interpreter start-up not counted) and the number
of messages listed, or deleted in a filter run."""
import poplib
import ssl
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


def trusted_sender(text, trusted):
    return any(t in text for t in trusted)


def main():
    args = sys.argv[1:]
    secure = args[:1] == ["--ssl"]
    if secure:
        args = args[1:]
    host, port, user, password = args[0], int(args[1]), args[2], args[3]
    trusted = [t.lower() for t in args[4:]]
    start = time.perf_counter()
    if secure:
        pop = poplib.POP3_SSL(host, port, timeout=30, context=ssl.create_default_context())
    else:
        pop = poplib.POP3(host, port, timeout=30)
    pop.user(user)
    pop.pass_(password)
    _, listing, _ = pop.list()
    deleted = 0
    for entry in listing:
        number = int(entry.split()[0])
        _, lines, _ = pop.top(number, 1)
        if trusted and not trusted_sender(senders(lines), trusted):
            pop.dele(number)
            deleted += 1
    pop.quit()
    print(f"{time.perf_counter() - start:.6f} {deleted if trusted else len(listing)}")


if __name__ == "__main__":
    main()
