"""Log-file slices of the elements the events open: the begin offset at the start, the size at the stop."""
import os


from eventkit import LOG


def grow(path, size):
    with open(path, "ab") as f:
        f.write(b"x" * (size - (os.path.getsize(path) if os.path.exists(path) else 0)))


def open_case(run, logging, logfile):
    c = run.client()
    run.send(c, "start_testscript", logfilepath=str(logfile), logging=logging)
    assert run.send(c, "start_testcase", tcid="tc1", logfilepath=str(logfile)) is None
    return c, run.current(c)


def test_single_file_slice(run, tmp_path):
    log = tmp_path / "script.log"
    grow(log, 100)
    c, case = open_case(run, "", log)
    grow(log, 180)
    run.send(c, "start_thessik", sectionid="sec1", logfilepath=str(log))
    section = run.current(c)
    grow(log, 200)
    run.send(c, "start_quorra", id="s1", index="0", logfilepath=str(log), name="s1", continue_=False)
    step = run.current(c)
    grow(log, 230)
    for event in ("stop_quorra", "stop_thessik"):
        run.send(c, event)
    grow(log, 250)
    run.send(c, "stop_testcase")
    slices = [(e.attrs["begin"], e.attrs["size"]) for e in (case.initinfo.logfile, section.logfile, step.logfile)]
    assert slices == [(100, 150), (180, 50), (200, 30)]
    assert case.initinfo.logfile.filepath == str(log)


def test_file_per_test_case_records_the_path_only(run, tmp_path):
    log = tmp_path / "tc1.log"  # does not exist yet
    c, case = open_case(run, "filepertestcase", log)
    assert run.stack(c)[-1] is case
    grow(log, 70)
    run.send(c, "stop_testcase")
    logfile = case.initinfo.logfile
    assert (logfile.filepath, logfile.attrs["begin"], logfile.attrs["size"]) == (str(log), 0, -1)


def test_an_unreadable_size_begins_at_0(run):
    c, case = open_case(run, "", LOG)
    assert case.initinfo.logfile.attrs["begin"] == 0 and run.current(c) is case
    assert run.send(c, "stop_testcase") is None
    assert case.initinfo.logfile.attrs["size"] == -1 and case.isstopped()


def test_a_log_file_removed_mid_run_does_not_stop_a_termination_half_way(run, tmp_path):
    log = tmp_path / "script.log"
    grow(log, 100)
    c, case = open_case(run, "", log)
    run.send(c, "start_subtest", subtcid="st1", logfilepath=str(log))
    subtest = run.current(c)
    os.remove(log)
    assert run.fault(c, "start_testcase", tcid="tc2", logfilepath=str(log))[0] == 111  # terminates the client
    assert subtest.isstopped() and case.isstopped() and run.scripts[0].isstopped()
    assert (case.initinfo.logfile.attrs["begin"], case.initinfo.logfile.attrs["size"]) == (100, -101)
    assert run.stack(c) == [] and run.corvane._clients.find_client(c.host, c.pid).terminated
