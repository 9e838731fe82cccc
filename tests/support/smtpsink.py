# An SMTP sink for tests: every message taken is written to <out>/<n>.env (MAIL FROM, then
# one RCPT per line) and then <n>.eml (the data as received), each by write and rename.
# Recipients whose local part starts with "refuse" are refused with 550.
import asyncio
import os
import sys

from aiosmtpd.controller import Controller


class Sink:
    def __init__(self, out):
        self.out = out
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("refuse"):
            return "550 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.out, "%04d" % self.count)
        # The envelope lands first: a test that sees <n>.eml finds its <n>.env beside it.
        for ext, data in ((".env", ("\n".join([envelope.mail_from] + envelope.rcpt_tos) + "\n").encode()),
                          (".eml", envelope.original_content)):
            with open(base + ext + ".tmp", "wb") as f:
                f.write(data)
            os.rename(base + ext + ".tmp", base + ext)
        return "250 OK"


def main():
    port, out = int(sys.argv[1]), sys.argv[2]
    controller = Controller(Sink(out), hostname="127.0.0.1", port=port)
    controller.start()
    print("ready", flush=True)
    try:
        sys.stdin.read()  # ends when the test closes our input or goes away
    finally:
        controller.stop()


main()
