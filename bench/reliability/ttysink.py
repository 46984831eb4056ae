"""Runs inside a terminal window: keeps every byte typed or pasted into the terminal, in the
order it came, in the file named by the first argument, and shows it as a shell would. The
terminal is put in raw mode, so that a paste arrives as it is, without waiting for a line."""

import os
import sys
import termios
import tty

out = open(sys.argv[1], "ab", buffering=0)
fd = sys.stdin.fileno()
saved = termios.tcgetattr(fd)
tty.setraw(fd)
try:
    os.write(1, b"$ ")
    while True:
        data = os.read(fd, 4096)
        if not data:
            break
        out.write(data)
        os.write(1, data.replace(b"\r", b"\r\n"))
finally:
    termios.tcsetattr(fd, termios.TCSADRAIN, saved)
