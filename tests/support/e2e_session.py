"""What the end-to-end drivers that run a group of cases per bus session
share: the unprivileged user they run as, the session's directory,
environment and processes, and the group's run and result."""

import os
import pwd
import shutil
import subprocess
import tempfile

from e2e_wait import Failure


def test_user():
    """The unprivileged user the groups run as (compositors refuse root),
    made when missing."""
    name = os.environ.get("RAINPOND_WAYLAND_USER", "rainpond-e2e")
    try:
        pwd.getpwnam(name)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                        "/usr/sbin/nologin", name], check=True)
    return name


def run_outer(cmd):
    """Runs the group's own command (its dbus-run-session), as the test user
    when run as root; its exit status."""
    if os.geteuid() == 0:
        cmd = ["runuser", "-u", test_user(), "--", "env", "TMPDIR=/tmp", *cmd]
    return subprocess.run(cmd).returncode


class Session:
    """What a group shares: a private directory, the environment (no display
    of the caller's; the runtime folder, home and configuration in the
    directory; no sound card), the processes it started."""

    def __init__(self, prefix):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        os.chmod(self.dir, 0o700)
        self.env = dict(os.environ)
        for k in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(k, None)
        self.env.update({"XDG_RUNTIME_DIR": self.dir, "HOME": self.dir,
                         "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
                         "ALSOFT_DRIVERS": "null"})
        self.procs = []
        self.n = 0

    def spawn(self, cmd, env=None, **kw):
        p = subprocess.Popen(cmd, env=env or self.env, **kw)
        self.procs.append(p)
        return p

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def run_group(session, group):
    """Runs one group in its session, then ends what it started; the exit
    status, with the failure said."""
    try:
        group(session)
    except Failure as e:
        print("FAILED:", e)
        return 1
    finally:
        session.close()
    return 0
