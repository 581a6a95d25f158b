# Runs the lines in WORK/lines in an interactive bash on a pseudo-terminal,
# sends one Ctrl-C once WORK/running exists (the stand-in psql made it), and
# prints what the terminal showed, up to the line that says how the lines
# ended. Every wait is for a sign, bounded so that a fault ends the test.
import os, pty, select, sys, time
work = sys.argv[1]
pid, fd = pty.fork()
if pid == 0:
    os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
seen = b""
def read_until(done, limit):
    global seen
    end = time.time() + limit
    while not done() and time.time() < end:
        if select.select([fd], [], [], 0.1)[0]:
            try:
                seen += os.read(fd, 65536)
            except OSError:
                break
os.write(fd, open(work + "/lines", "rb").read())
read_until(lambda: os.path.exists(work + "/running"), 60)
mark = len(seen)
os.write(fd, b"\x03")
read_until(lambda: b"lines ended with " in seen[mark:], 60)
os.write(fd, b"exit\n")
read_until(lambda: False, 0.5)
sys.stdout.write(seen.decode(errors="replace"))
