#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Reads Authentication-Results values separated by NUL bytes on stdin and
# prints, one line each, what Debian's authres module makes of them:
# "identity|method=result prop=value ...|..." with names and the header.*
# values of the trust checks in lower case, or "refused".
import sys

import authres

KEPT = ("header.from", "header.d", "header.i")

for value in sys.stdin.buffer.read().decode("utf-8").split("\0"):
    if not value:
        continue
    try:
        field = authres.AuthenticationResultsHeader.parse("Authentication-Results: " + value)
    except Exception:
        print("refused")
        continue
    parts = [field.authserv_id.lower()]
    for result in field.results:
        text = result.method.lower() + "=" + result.result.lower()
        for prop in result.properties:
            name = (prop.type + "." + prop.name).lower()
            if name in KEPT:
                text += " " + name + "=" + prop.value.lower()
        parts.append(text)
    print("|".join(parts))
