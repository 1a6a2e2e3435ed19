"""zeb watch: in tmux a change is highlighted, an unplug is survived, q ends it cleanly;
without a terminal, plain lines."""
import os
import signal
import subprocess
import threading

from conftest import HOST, SIM, ZEB, Control, wait_until, zeb_child


def test_watch_in_a_terminal(work, tmux):
    control = Control(work)
    done = os.path.join(work, "w.status")
    command = (f"'{HOST}' '{control.fifo}' -- '{ZEB}' watch do --interval 50; echo status=$? > '{done}.tmp';"
               f" stty -a | grep -o -- '-*icanon' >> '{done}.tmp'; mv '{done}.tmp' '{done}'; sleep 60")
    tmux("new-session", "-d", "-s", "w", "-x", "100", "-y", "20", "sh", "-c", command)

    def screen():
        return tmux("capture-pane", "-p", "-e", "-t", "w")
    control.wait_ready()
    wait_until(lambda: "zeb watch do" in screen() and "080: 0000 0000 0000 0000" in screen(), "the view shows Do")
    control.send("write 0 0x86 0xBEEF")
    wait_until(lambda: "080: 0000 0000 0000 \x1b[7mBEEF" in screen(), "the changed word is highlighted")
    control.send("unplug 0")
    wait_until(lambda: "board 0 was unplugged: waiting for it to come back" in screen(), "the view tells the unplug")
    control.send("add")
    wait_until(lambda: "board 0 is back" in screen(), "the view finds the board again")
    tmux("send-keys", "-t", "w", "q")
    wait_until(lambda: os.path.exists(done), "watch ended")
    result = open(done).read().split()
    assert result == ["status=0", "icanon"], f"watch ends with 0 and the terminal restored: {result}"


def test_not_a_terminal_plain_lines_and_ended_input_ends_the_view():
    r = subprocess.run([SIM, "--", ZEB, "watch", "do"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 0 and r.stdout.startswith("zeb watch do  board 0") and "080: 0000 0000" in r.stdout \
        and "\x1b" not in r.stdout, f"{r.returncode} {r.stdout!r} {r.stderr!r}"


def test_input_from_a_pipe(host):
    """The view goes on while the pipe is open, a change comes as a new block, and the
    pipe's end ends the view."""
    h = host(ZEB, "watch", "do", "--interval", "20", stdin=subprocess.PIPE)
    h.go()
    seen = []
    reader = threading.Thread(target=lambda: seen.extend(iter(h.proc.stdout.readline, "")))
    reader.start()
    try:
        wait_until(lambda: zeb_child(h) and any(line.startswith("080: ") for line in seen), "watch shows Do")
        pid = zeb_child(h)
        h.send("write 0 0x86 0xBEEF")
        wait_until(lambda: any("080: 0000 0000 0000 BEEF" in line for line in seen), "watch shows the change")
        h.proc.stdin.close()
        try:
            status = h.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            if pid:
                os.kill(pid, signal.SIGKILL)  # it holds the pipe the reader waits on
            h.proc.kill()
            status = h.proc.wait()
    finally:
        if h.proc.poll() is None:
            h.proc.kill()
        reader.join()
    assert status == 0 and "\x1b" not in "".join(seen), f"{status} {seen[-3:]!r}"


def test_the_reader_of_its_output_goes_away(host):
    """Exit 141, quietly."""
    h = host(ZEB, "watch", "di", "--interval", "20", host_args=["--network-running"], stdin=subprocess.PIPE)
    h.go()
    h.proc.stdout.readline()
    h.proc.stdout.close()
    h.proc.wait(timeout=60)
    err = h.proc.stderr.read()
    h.proc.stdin.close()
    assert h.proc.returncode == 141 and err == "", f"{h.proc.returncode} {err!r}"
