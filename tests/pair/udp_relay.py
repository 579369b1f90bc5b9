#!/usr/bin/env python3
"""A UDP relay that sits between the primary and the standby of a pair and
holds every datagram for a random delay, in both directions.

  udp_relay.py --listen HOST:PORT --standby HOST:PORT [--delay-ms 2]
               [--jitter-ms 1] [--capture FILE] [--stats FILE]
               [--repeat-hz N --repeat-until UTC]

Datagrams arriving at --listen come from the primary and go on to
--standby; whatever the standby sends back to the relay goes back to the
primary (the last address heard from). Each datagram is held for
delay ± jitter milliseconds (uniform). Every primary-to-standby datagram is
appended, hex encoded, one a line, to --capture so that a test can replay
it later. On SIGTERM or SIGINT the counts, the worst lateness of a send
and the UTC time of the last datagram from the primary go to --stats as
JSON.

With --repeat-hz the relay also plays a hijacker: from a port of its own
it re-sends the primary's latest datagram to the standby N times a second
until the UTC time --repeat-until, beside the datagrams it relays; the
standby's answers to that port are counted and dropped.
"""

import argparse
import heapq
import json
import random
import select
import signal
import socket
import sys
import time


def address(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", type=address, required=True)
    parser.add_argument("--standby", type=address, required=True)
    parser.add_argument("--delay-ms", type=float, default=2.0)
    parser.add_argument("--jitter-ms", type=float, default=1.0)
    parser.add_argument("--capture")
    parser.add_argument("--stats")
    parser.add_argument("--repeat-hz", type=float, default=0.0)
    parser.add_argument("--repeat-until", type=float, default=0.0)
    options = parser.parse_args()

    toward_primary = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    toward_primary.bind(options.listen)
    toward_standby = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    toward_standby.bind((options.standby[0], 0))
    hijacker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    hijacker.bind((options.standby[0], 0))
    for s in (toward_primary, toward_standby, hijacker):
        s.setblocking(False)
    latest = None
    next_repeat = time.monotonic()

    capture = open(options.capture, "a", buffering=1) if options.capture else None
    stats = {"fromPrimary": 0, "toStandby": 0, "fromStandby": 0, "toPrimary": 0,
             "sendErrors": 0, "worstLatenessMs": 0.0,
             "lastFromPrimaryUTC": None, "repeated": 0, "answersToHijacker": 0}
    primary = None
    pending = []  # (due, order, socket, destination, payload)
    order = 0
    running = True

    def stop(*_):
        nonlocal running
        running = False

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    def hold():
        low = max(0.0, options.delay_ms - options.jitter_ms)
        high = options.delay_ms + options.jitter_ms
        return random.uniform(low, high) / 1000.0

    while running:
        now = time.monotonic()
        repeating = options.repeat_hz > 0 and time.time() < options.repeat_until
        if repeating and latest is not None and now >= next_repeat:
            try:
                hijacker.sendto(latest, options.standby)
                stats["repeated"] += 1
            except OSError:
                stats["sendErrors"] += 1
            next_repeat = max(next_repeat + 1.0 / options.repeat_hz, now - 0.01)
        while pending and pending[0][0] <= now:
            due, _, out, destination, payload = heapq.heappop(pending)
            late = (now - due) * 1000.0
            stats["worstLatenessMs"] = max(stats["worstLatenessMs"], late)
            try:
                out.sendto(payload, destination)
                stats["toStandby" if out is toward_standby else "toPrimary"] += 1
            except OSError:
                stats["sendErrors"] += 1
        timeout = 0.2 if not pending else max(0.0, pending[0][0] - time.monotonic())
        if repeating:
            timeout = min(timeout, max(0.0, next_repeat - time.monotonic()))
        try:
            readable, _, _ = select.select([toward_primary, toward_standby, hijacker], [], [], timeout)
        except InterruptedError:
            continue
        arrived = time.monotonic()
        for s in readable:
            while True:
                try:
                    payload, source = s.recvfrom(65535)
                except (BlockingIOError, InterruptedError):
                    break
                except OSError:
                    break
                if s is hijacker:
                    stats["answersToHijacker"] += 1
                    continue
                if s is toward_primary:
                    latest = payload
                    stats["fromPrimary"] += 1
                    stats["lastFromPrimaryUTC"] = time.time()
                    primary = source
                    if capture:
                        capture.write(payload.hex() + "\n")
                    order += 1
                    heapq.heappush(pending, (arrived + hold(), order, toward_standby, options.standby, payload))
                else:
                    stats["fromStandby"] += 1
                    if primary is None:
                        continue  # nobody to answer yet
                    order += 1
                    heapq.heappush(pending, (arrived + hold(), order, toward_primary, primary, payload))

    if options.stats:
        with open(options.stats, "w") as out:
            json.dump(stats, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
