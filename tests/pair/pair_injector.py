#!/usr/bin/env python3
"""Sends datagrams at a standby that it must count as received and never
believe: pulses sealed with another key, replays of real heartbeats
captured earlier, and garbage.

  pair_injector.py --target HOST:PORT --capture FILE
                   [--forged N] [--replays N] [--garbage N] [--spacing-ms 40]
  pair_injector.py --target HOST:PORT --capture FILE --ending [--spacing-ms 8]

Forged pulses take a captured heartbeat's body, push its sequence far ahead
(so a receiver that skipped the tag check would act on it) and seal it with
a fresh random key. Replays resend captured heartbeats from the oldest
half of the capture unchanged. Garbage is random bytes of many sizes, plus
a valid-looking body behind a zero tag and a too-short datagram. Prints one
JSON line: how many of each were sent.

--ending replays how an earlier attempt ended instead: its last heartbeat,
then its stop pulses, unchanged and in order, as a recorder on the show
network would have them.
"""

import argparse
import hashlib
import hmac
import json
import os
import random
import socket
import sys
import time

TAG_BYTES = 32


def address(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)


def bodies(path):
    """Every captured datagram with the body it carries, in capture order."""
    with open(path) as lines:
        datagrams = [bytes.fromhex(line.strip()) for line in lines if line.strip()]
    found = []
    for datagram in datagrams:
        try:
            body = json.loads(datagram[TAG_BYTES:])
        except ValueError:
            continue
        if isinstance(body, dict) and "sequence" in body:
            found.append((datagram, body))
    return found


def captured(path):
    # Only heartbeats: an authentic body that decodes.
    return [datagram for datagram, body in bodies(path) if not body.get("stopping")]


def ending(path):
    """The last heartbeat and then every stop pulse of the capture."""
    found = bodies(path)
    stops = [datagram for datagram, body in found if body.get("stopping")]
    beats = [datagram for datagram, body in found if not body.get("stopping")]
    return beats[-1:] + stops


def forged(heartbeat):
    body = json.loads(heartbeat[TAG_BYTES:])
    body["sequence"] = body["sequence"] + 1_000_000
    text = json.dumps(body, separators=(",", ":")).encode()
    tag = hmac.new(os.urandom(32), text, hashlib.sha256).digest()
    return tag + text


def garbage(index, heartbeat):
    kinds = [
        lambda: os.urandom(random.randint(33, 1024)),
        lambda: os.urandom(random.randint(1, 32)),
        lambda: bytes(TAG_BYTES) + heartbeat[TAG_BYTES:],
        lambda: heartbeat[:TAG_BYTES] + b"{not json",
        lambda: heartbeat[:-1],
    ]
    return kinds[index % len(kinds)]()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", type=address, required=True)
    parser.add_argument("--capture", required=True)
    parser.add_argument("--forged", type=int, default=20)
    parser.add_argument("--replays", type=int, default=20)
    parser.add_argument("--garbage", type=int, default=20)
    parser.add_argument("--spacing-ms", type=float, default=40.0)
    parser.add_argument("--ending", action="store_true")
    options = parser.parse_args()

    if options.ending:
        recorded = ending(options.capture)
        if len(recorded) < 2:
            print(json.dumps({"error": "no heartbeat and stop pulses in the capture"}))
            return 2
        out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for datagram in recorded:
            out.sendto(datagram, options.target)
            time.sleep(options.spacing_ms / 1000.0)
        print(json.dumps({"ending": len(recorded), "stops": len(recorded) - 1, "total": len(recorded)}))
        return 0

    heartbeats = captured(options.capture)
    if len(heartbeats) < 2:
        print(json.dumps({"error": "no captured heartbeats to work from"}))
        return 2
    old = heartbeats[: max(1, len(heartbeats) // 2)]

    plan = ([("forged", i) for i in range(options.forged)] + [("replays", i) for i in range(options.replays)] +
            [("garbage", i) for i in range(options.garbage)])
    random.shuffle(plan)
    sent = {"forged": 0, "replays": 0, "garbage": 0, "sendErrors": 0}
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for kind, index in plan:
        source = random.choice(old)
        if kind == "forged":
            payload = forged(random.choice(heartbeats))
        elif kind == "replays":
            payload = source
        else:
            payload = garbage(index, source)
        try:
            out.sendto(payload, options.target)
            sent[kind] += 1
        except OSError:
            sent["sendErrors"] += 1
        time.sleep(options.spacing_ms / 1000.0)
    sent["total"] = sent["forged"] + sent["replays"] + sent["garbage"]
    print(json.dumps(sent))
    return 0


if __name__ == "__main__":
    sys.exit(main())
