"""A client process of the simulated run: `python plan_client.py PLAN` with PLAN a JSON text:

    {"port": N, "host": "h", "pid": "p", "parent": ["h", "p0"],
     "steps": [["start_testscript", {...}], ["spawn", [PLAN, PLAN]], ...]}

It registers below its parent, then sends each event with its struct (clienthost and pid added); a "spawn"
step starts the plans given as processes of their own, all at once, and waits for them. Any failure ends it
with status 1 and the error on standard error."""
import json
import subprocess
import sys
import xmlrpc.client

TIMEOUT = 60


def main(plan):
    proxy = xmlrpc.client.ServerProxy("http://127.0.0.1:%d/RPC2" % plan["port"], allow_none=True)
    proxy.register_client(plan["host"], plan["pid"], *plan["parent"])
    for event, members in plan["steps"]:
        if event == "spawn":
            children = [subprocess.Popen([sys.executable, __file__, json.dumps(dict(child, port=plan["port"]))])
                        for child in members]
            codes = []
            for child in children:
                try:
                    codes.append(child.wait(TIMEOUT))
                except subprocess.TimeoutExpired:
                    child.kill()
                    codes.append("timeout")
            if codes != [0] * len(children):
                raise RuntimeError("child processes ended with %r" % codes)
            continue
        reply = getattr(proxy, event)(dict(members, clienthost=plan["host"], pid=plan["pid"]))
        if reply is not None:
            raise RuntimeError("%s answered %r" % (event, reply))


if __name__ == "__main__":
    try:
        main(json.loads(sys.argv[1]))
    except Exception as error:  # reported to the test through the exit status and standard error
        print("%s: %s" % (type(error).__name__, error), file=sys.stderr)
        sys.exit(1)
