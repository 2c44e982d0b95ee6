"""The atomic UTF-8 file writer: whole files or none, the previous file kept on failure."""
import errno
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from zelto.brenmor.dalm.utils import AtomicTextFile, write_text_atomic

TEXTS = [
    "plain\n",
    "caf\u00e9 \u20ac \u4e2d\u6587 \U0001F600 e\u0301\n",
    "line\u2028separator\r\nand\x00nul",
    "",
    # beyond one encoding slice, non-ASCII throughout
    "\u00e9\u4e2d\U0001F600x" * 50_000,
]


@pytest.fixture
def old(tmp_path):
    """A previous file with known content and mode 0600."""
    path = tmp_path / "report.xml"
    path.write_bytes(b"previous")
    path.chmod(0o600)
    return path


def only(path):
    """Asserts the target is alone in its directory (no temporary file left) and returns its bytes."""
    assert sorted(os.listdir(path.parent)) == [path.name]
    return path.read_bytes()


@pytest.mark.parametrize("text", TEXTS, ids=["ascii", "non-ascii", "separators", "empty", "large"])
def test_whole_text_replaces_file_as_utf8(old, text):
    write_text_atomic(str(old), text)
    assert only(old) == text.encode("utf-8")


@pytest.mark.parametrize("umask", [0o022, 0o027, 0o002, 0o077])
def test_new_file_has_plain_creation_mode(tmp_path, old, umask):
    fresh = tmp_path / "fresh.xml"
    previous = os.umask(umask)
    try:
        write_text_atomic(str(old), "x")
        write_text_atomic(str(fresh), "x")
    finally:
        os.umask(previous)
    for path in (old, fresh):
        assert path.stat().st_mode & 0o7777 == 0o666 & ~umask


@pytest.mark.parametrize(
    "kind", ["str", "bytes", "pathlike", "non-utf8 bytes"],
)
def test_path_kinds_are_used_as_given(tmp_path, kind):
    name = b"caf\xe9.xml" if kind == "non-utf8 bytes" else b"report.xml"
    raw = os.fsencode(tmp_path) + b"/" + name
    path = {"str": os.fsdecode(raw), "bytes": raw, "pathlike": pathlib.Path(os.fsdecode(raw)),
            "non-utf8 bytes": raw}[kind]
    write_text_atomic(path, "\u00e9")
    assert os.listdir(os.fsencode(tmp_path)) == [name]
    with open(raw, "rb") as f:
        assert f.read() == "\u00e9".encode()


@pytest.mark.parametrize(
    "where, exc, err",
    [
        ("missing/report.xml", FileNotFoundError, errno.ENOENT),
        ("", FileNotFoundError, errno.ENOENT),
        ("adir", IsADirectoryError, errno.EISDIR),  # the rename fails
    ],
)
def test_os_errors_name_the_path_and_leave_nothing(tmp_path, where, exc, err):
    (tmp_path / "adir").mkdir()
    (tmp_path / "adir" / "inside").write_text("kept")
    path = str(tmp_path / where) if where else ""
    with pytest.raises(exc) as info:
        write_text_atomic(path, "text")
    assert info.value.errno == err
    assert info.value.filename == path
    assert sorted(os.listdir(tmp_path)) == ["adir"]
    assert os.listdir(tmp_path / "adir") == ["inside"]


@pytest.mark.parametrize(
    "text, exc",
    [
        ("valid start " * 10 + "\ud800", UnicodeEncodeError),
        ("\u00e9" * 200_000 + "\udfff", UnicodeEncodeError),  # in a later slice
        (b"bytes", TypeError),
        (None, TypeError),
    ],
    ids=["surrogate", "late-surrogate", "bytes", "none"],
)
def test_bad_text_keeps_previous_file(old, text, exc):
    with pytest.raises(exc):
        write_text_atomic(str(old), text)
    assert only(old) == b"previous"
    assert old.stat().st_mode & 0o777 == 0o600


def test_embedded_nul_in_path_is_refused(tmp_path):
    with pytest.raises(ValueError, match="null"):
        write_text_atomic(str(tmp_path) + "/a\0b", "x")
    assert os.listdir(tmp_path) == []


def test_failed_write_keeps_previous_file(old):
    # A file-size limit makes write() itself fail with EFBIG part way through.
    child = textwrap.dedent(
        f"""
        import resource, signal, sys
        from zelto.brenmor.dalm.utils import write_text_atomic
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, resource.RLIM_INFINITY))
        try:
            write_text_atomic({str(old)!r}, "0123456789" * 100_000)
        except OSError as e:
            print(type(e).__name__, e.errno == __import__("errno").EFBIG, e.filename)
        """
    )
    out = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=60,
                         env=dict(os.environ))
    assert out.stdout.split() == ["OSError", "True", str(old)], out.stderr
    assert only(old) == b"previous"


def test_streaming_puts_file_in_place_only_at_commit(old):
    writer = AtomicTextFile(str(old))
    chunks = ["<r>\n"] + ["  <e>\u00e9%d</e>\n" % i for i in range(20_000)] + ["</r>\n"]
    for chunk in chunks:
        writer.write(chunk)
    assert old.read_bytes() == b"previous"
    assert len(os.listdir(old.parent)) == 2  # the temporary file beside it
    assert not writer.closed
    writer.commit()
    assert writer.closed
    assert only(old) == "".join(chunks).encode()
    with pytest.raises(ValueError):
        writer.write("more")


@pytest.mark.parametrize("how", ["discard", "exception", "bad chunk", "dropped"])
def test_unfinished_stream_keeps_previous_file(old, how):
    if how == "discard":
        writer = AtomicTextFile(old)
        writer.write("new")
        writer.discard()
        writer.discard()
    elif how == "exception":
        with pytest.raises(RuntimeError):
            with AtomicTextFile(old) as writer:
                writer.write("new")
                raise RuntimeError
    elif how == "bad chunk":
        writer = AtomicTextFile(old)
        writer.write("new")
        with pytest.raises(TypeError):
            writer.write(b"bytes")
        assert writer.closed
    else:
        writer = AtomicTextFile(old)
        writer.write("new")
        del writer
    assert only(old) == b"previous"


def test_context_manager_commits(old):
    with AtomicTextFile(old) as writer:
        writer.write("a")
        writer.write("\u00e9")
    assert writer.path == old
    assert only(old) == "a\u00e9".encode()
