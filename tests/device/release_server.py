"""A static web server of one folder, for one connection on standard input
and output: what QEMU's user network runs for each connection that the
device opens to the release server's address (guestfwd=…-cmd:), so that
no port of the host is taken and runs on one machine never meet. It serves
the folder as any static site does (Python's http.server): the release
files systemd-sysupdate asks for, and 404 for the rest.

    release_server.py FOLDER LOG

Each request is a line of LOG; nothing goes to standard error, which is the
connection too. Where FOLDER is not there, the connection is closed before
anything is said, as by a server that is down."""
import functools
import http.server
import os
import socket
import sys


class ReleaseFiles(http.server.SimpleHTTPRequestHandler):
    log_path = None

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        with open(self.log_path, "a") as log:
            log.write("%s\n" % (format % args))


def main(folder, log_path):
    ReleaseFiles.log_path = log_path
    # QEMU hands the command one end of a socket pair as its standard input.
    connection = socket.socket(fileno=0)
    if not os.path.isdir(folder):
        connection.close()
        return
    handler = functools.partial(ReleaseFiles, directory=folder)
    try:
        handler(connection, ("10.0.2.15", 0), None)
    finally:
        connection.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
