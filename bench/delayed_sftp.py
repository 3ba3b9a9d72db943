#!/usr/bin/env python3
"""An SFTP server for the benchmark's remote folder: OpenSSH's sftp-server,
with each request held DELAY seconds before it is passed on, as over a
network, while the file SWITCH exists; each request so held is written to
LOG, one line naming its type.

    delayed_sftp.py DELAY SWITCH LOG    (as sshd's sftp subsystem)

Requests are passed on in order, one at a time, so a wait is never hidden
behind another: a client that sends several before the first reply waits
for each.
"""

import os
import subprocess
import sys
import time

SFTP_SERVER = "/usr/lib/openssh/sftp-server"
# SSH_FXP_* request types (draft-ietf-secsh-filexfer-02, version 3).
TYPES = {1: "INIT", 3: "OPEN", 4: "CLOSE", 5: "READ", 6: "WRITE", 7: "LSTAT", 8: "FSTAT", 9: "SETSTAT",
         10: "FSETSTAT", 11: "OPENDIR", 12: "READDIR", 13: "REMOVE", 14: "MKDIR", 15: "RMDIR", 16: "REALPATH",
         17: "STAT", 18: "RENAME", 19: "READLINK", 20: "SYMLINK", 200: "EXTENDED"}


def read_exactly(size):
    data = bytearray()
    while len(data) < size:
        chunk = os.read(0, size - len(data))
        if not chunk:
            return None
        data += chunk
    return bytes(data)


def main():
    delay, switch, log_path = float(sys.argv[1]), sys.argv[2], sys.argv[3]
    # The server writes its replies straight to sshd.
    server = subprocess.Popen([SFTP_SERVER], stdin=subprocess.PIPE, bufsize=0)
    with open(log_path, "a", buffering=1) as log:
        while True:
            header = read_exactly(4)
            body = header and read_exactly(int.from_bytes(header, "big"))
            if not body:
                break
            if os.path.exists(switch):
                log.write(TYPES.get(body[0], str(body[0])) + "\n")
                time.sleep(delay)
            server.stdin.write(header + body)
    server.stdin.close()
    server.wait()


if __name__ == "__main__":
    main()
