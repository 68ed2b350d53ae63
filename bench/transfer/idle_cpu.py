#!/usr/bin/env python3
"""CPU share of one core that a waiting GameShell uses, sampled from /proc over a window.

  idle_cpu.py stall SECONDS APP DIR SAVE SCREENSHOT
      an upload whose save halts halfway (GAMESHELL_CLOUD_FAULTS=save:SaveGame=stall:...);
      the window lies inside the halt.
  idle_cpu.py alert SECONDS APP GAME_DIR
      the interactive app in a pseudo-terminal, showing the "File Not Found" alert (its save
      deleted, then `u`), waiting for a key.

GAMESHELL_CLOUD_DIR and GAMESHELL_CLOUD_ACCOUNT come from the environment. Prints the share
as a percentage of one core.
"""
import fcntl
import os
import pty
import struct
import subprocess
import sys
import termios
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")
SETTLE = 2.0  # seconds for the app to reach its wait before the window opens


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the line; fields[0] here is field 3.
    return (int(fields[11]) + int(fields[12])) / TICKS


def share(pid, seconds):
    before, started = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    used, elapsed = cpu_seconds(pid) - before, time.monotonic() - started
    return 100.0 * used / elapsed


def stalled_upload(seconds, app, folder, save, screenshot):
    env = dict(os.environ)
    env["GAMESHELL_CLOUD_FAULTS"] = f"save:SaveGame=stall:{int(seconds + 2 * SETTLE + 1)}"
    process = subprocess.Popen([app, "upload", folder, save, screenshot], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    time.sleep(SETTLE)
    if process.poll() is not None:
        sys.exit(f"the upload ended before its stall: {process.stderr.read()}")
    percent = share(process.pid, seconds)
    _, log = process.communicate(timeout=seconds + 60)
    if process.returncode != 0 or "Upload completed successfully." not in log:
        sys.exit(f"the stalled upload did not complete:\n{log}")
    return percent


def waiting_alert(seconds, app, game_dir):
    env = dict(os.environ, GAMESHELL_GAME_DIR=game_dir, TERM="xterm")
    pid, terminal = pty.fork()
    if pid == 0:
        os.execve(app, [app], env)
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    screen = bytearray()
    lock = threading.Lock()

    def drain():
        while True:
            try:
                chunk = os.read(terminal, 65536)
            except OSError:
                return
            if not chunk:
                return
            with lock:
                screen.extend(chunk)

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()

    def wait_for(text, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with lock:
                if text.encode() in screen:
                    return
            time.sleep(0.05)
        os.kill(pid, 9)
        sys.exit(f"the app never showed {text!r}")

    try:
        wait_for("Upload")
        save = os.path.join(game_dir, "path_to_your_save_file", "save_game_file_name")
        if os.path.exists(save):
            os.remove(save)
        os.write(terminal, b"u")
        wait_for("File Not Found")
        time.sleep(SETTLE)
        percent = share(pid, seconds)
        os.write(terminal, b"\r")
        time.sleep(0.5)
        os.write(terminal, b"q")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            time.sleep(0.05)
        else:
            os.kill(pid, 9)
            sys.exit("the app did not quit")
    finally:
        os.close(terminal)
    return percent


def main(argv):
    if len(argv) == 7 and argv[1] == "stall":
        percent = stalled_upload(float(argv[2]), *argv[3:7])
    elif len(argv) == 5 and argv[1] == "alert":
        percent = waiting_alert(float(argv[2]), *argv[3:5])
    else:
        sys.exit(__doc__)
    print(f"{percent:.2f}")


if __name__ == "__main__":
    main(sys.argv)
