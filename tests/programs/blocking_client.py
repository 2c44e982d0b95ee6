"""A client process that opens contexts and then blocks until it is killed.

    python blocking_client.py script <log file> --port P --servername H
        a test script and a test case; then starts `child`, waits for its ready
        line and opens a section of its own in the test case
    python blocking_client.py child <log file> --port P --servername H
        a subtest with a section in its parent's test case

Each prints "ready" (the script adds its child's pid) once its contexts are open."""
import subprocess
import sys
import time

from zelto.tavrin.client import OrvClient

role, log, *server = sys.argv[1:]
client = OrvClient.create_from_cli(server)
client.connect()
if role == "script":
    client.start_testscript(logfilepath=log)
    client.start_testcase(tcid="tc_killed", logfilepath=log)
    child = subprocess.Popen([sys.executable, __file__, "child", log, *server], stdout=subprocess.PIPE, text=True)
    if child.stdout.readline().strip() != "ready":
        sys.exit("child did not get ready")
    client.start_thessik(sectionid="script_section", logfilepath=log)
    print("ready", child.pid, flush=True)
else:
    client.start_subtest(subtcid="st_killed", logfilepath=log)
    client.start_thessik(sectionid="child_section", logfilepath=log)
    print("ready", flush=True)
time.sleep(300)
