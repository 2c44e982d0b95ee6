"""One client process of the multi-process run test, started with the running interpreter:

    python runclient.py URL ROLE PARENTHOST PARENTPID MODE LOGDIR [NAME]

ROLE "script" opens a script, a test case, a section and two nested steps, closes the steps and the
section, starts a "subtest" process and waits for it, then closes its test case and script. A "subtest"
process opens a subtest in its parent's test case, starts two "section" processes at once and waits until
both have opened their section in that subtest before it lets them close. Every process prints the stack
size the server counts at its stages, as lines "size <stage> <n>", and passes on its children's lines.
"""
import os
import subprocess
import sys
import xmlrpc.client

HOST = "testhost"
WAIT = 60


def main(url, role, parenthost, parentpid, mode, logdir, name=None):
    proxy = xmlrpc.client.ServerProxy(url, allow_none=True)
    me = str(os.getpid())
    proxy.register_client(HOST, me, parenthost, parentpid)

    def send(event, **members):
        return getattr(proxy, event)(dict(clienthost=HOST, pid=me, **members))

    def size(stage):
        print("size %s %d" % (stage, proxy.get_stack_size({})), flush=True)

    def start(child_role, *extra, **popen):
        args = [sys.executable, __file__, url, child_role, HOST, me, mode, logdir, *extra]
        return subprocess.Popen(args, stdout=subprocess.PIPE, text=True, **popen)

    log = os.path.join(logdir, "script.log")
    if role == "script":
        send("start_testscript", logfilepath=log, taskid="1")
        send("start_testcase", tcid="tc1", logfilepath=log)
        send("start_thessik", sectionid="sec1", logfilepath=log)
        for step in ("s1", "s2"):
            send("start_quorra", id=step, index="0", logfilepath=log, name=step, continue_=False)
        size("steps")
        for event in ("stop_quorra", "stop_quorra", "stop_thessik"):
            send(event)
        size("case")
        child = start("subtest")
        out, _ = child.communicate(timeout=WAIT)
        print(out, end="", flush=True)
        send("start_subtest", subtcid="st1", logfilepath=log)  # known: reported, nothing pushed
        send("stop_testcase")
        send("stop_testscript")
        size("done")
        return child.returncode
    if role == "subtest":
        send("start_subtest", subtcid="st1", logfilepath=log)
        size("subtest")
        children = [start("section", section, stdin=subprocess.PIPE) for section in ("secA", "secB")]
        try:
            for child in children:
                assert child.stdout.readline() == "opened\n"
            size("sections")
            for child in children:
                child.stdin.write("close\n")
                child.stdin.flush()
            for child in children:
                out, _ = child.communicate(timeout=WAIT)
                print(out, end="", flush=True)
        finally:
            for child in children:
                if child.poll() is None:
                    child.kill()
        size("sections closed")
        send("stop_subtest")
        size("subtest closed")
        return max(child.returncode for child in children)
    if role == "section":
        send("start_thessik", sectionid=name, logfilepath=log, xref={"file": "check.py", "line": 30})
        if mode == "lenient":
            send("start_testcase", tcid="tcX", logfilepath=log)  # refused: logged, ignored
        print("opened", flush=True)
        sys.stdin.readline()
        send("stop_thessik")
        return 0
    raise SystemExit("unknown role %r" % role)


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
