"""What a careless user meets with paths and saves: refused paths, targets that
are not regular files, links, full disks and missing folders. Every artifact
writer and reader of every class in model_cases goes through the same path
conversion and atomic writer, so each case runs over all of them."""

import os
import socket
import stat
import subprocess
import sys
import textwrap

import pytest

from model_cases import CASES
from venlora import _native


def _writers():
    for case in CASES:
        for saver in case.savers:
            yield pytest.param(case, saver, id=f"{case.name}.{saver}")


def _readers():
    for case in CASES:
        for saver, loader in zip(case.savers, case.loaders):
            yield pytest.param(case, saver, loader, id=f"{case.name}.{loader}")


@pytest.fixture(scope="module")
def fitted():
    return {case.name: case.fitted() for case in CASES if case.savers}


def leftovers(folder, keep):
    return sorted(set(os.listdir(folder)) - set(keep))


NUL_PATHS = ["m\x00.json", "m.json\x00ignored", "\x00"]


@pytest.mark.parametrize("case,saver", list(_writers()))
@pytest.mark.parametrize("text", NUL_PATHS)
def test_writer_refuses_an_embedded_nul(tmp_path, fitted, case, saver, text):
    for path in (str(tmp_path / text), tmp_path / text):
        with pytest.raises(ValueError, match="^embedded null byte$"):
            getattr(fitted[case.name], saver)(case.path(path))
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("case,saver,loader", list(_readers()))
def test_reader_refuses_an_embedded_nul(tmp_path, fitted, case, saver, loader):
    good = tmp_path / "m"
    getattr(fitted[case.name], saver)(case.path(good))
    # Without the refusal, the C library would open "m".
    for path in (str(good) + "\x00ignored", tmp_path / "m\x00.json"):
        with pytest.raises(ValueError, match="^embedded null byte$"):
            getattr(getattr(_native, case.name), loader)(case.path(path))


def saved_bytes(fitted, case, saver, path):
    getattr(fitted[case.name], saver)(case.path(path))
    return path.read_bytes()


@pytest.mark.parametrize("case,saver", list(_writers()))
def test_a_link_is_followed_and_stays_a_link(tmp_path, fitted, case, saver):
    expected = saved_bytes(fitted, case, saver, tmp_path / "reference.json")
    real = tmp_path / "store" / "model.json"
    real.parent.mkdir()
    real.write_text("old")
    links = tmp_path / "links"
    links.mkdir()
    (links / "first").symlink_to("second")  # relative, through a second link
    (links / "second").symlink_to(real)
    (links / "dangling").symlink_to(tmp_path / "store" / "new.json")
    for link, target in ((links / "first", real), (links / "dangling", tmp_path / "store" / "new.json")):
        getattr(fitted[case.name], saver)(case.path(link))
        assert link.is_symlink() and target.read_bytes() == expected
    assert (links / "second").is_symlink()
    assert sorted(os.listdir(tmp_path / "store")) == ["model.json", "new.json"]
    assert sorted(os.listdir(links)) == ["dangling", "first", "second"]


def fifo(path):
    os.mkfifo(path)
    return stat.S_ISFIFO


def unix_socket(path):
    s = socket.socket(socket.AF_UNIX)
    s.bind(str(path))
    s.close()
    return stat.S_ISSOCK


def null_device(path):
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("creating a device node needs root")
    return stat.S_ISCHR


@pytest.mark.parametrize("case,saver", list(_writers()))
@pytest.mark.parametrize("make", [fifo, unix_socket, null_device], ids=["fifo", "socket", "device"])
def test_a_target_that_is_not_a_regular_file_is_refused_not_replaced(tmp_path, fitted, case, saver, make):
    target = tmp_path / "special"
    is_kind = make(target)
    link = tmp_path / "link"
    link.symlink_to(target)
    for path in (target, link):
        with pytest.raises(case.io_error, match="refusing to replace what is not a regular file"):
            getattr(fitted[case.name], saver)(case.path(path))
    assert is_kind(os.lstat(target).st_mode) and link.is_symlink()
    assert leftovers(tmp_path, ["special", "link"]) == []


@pytest.mark.parametrize("case,saver", list(_writers()))
def test_failed_saves_keep_the_previous_file_and_leave_nothing(tmp_path, fitted, case, saver):
    (tmp_path / "folder").mkdir()
    (tmp_path / "folder" / "inside").write_text("kept")
    with pytest.raises(case.io_error, match="Is a directory"):
        getattr(fitted[case.name], saver)(case.path(tmp_path / "folder"))
    assert os.listdir(tmp_path / "folder") == ["inside"]
    with pytest.raises(case.io_error, match="No such file or directory"):
        getattr(fitted[case.name], saver)(case.path(tmp_path / "missing" / "m.json"))
    assert leftovers(tmp_path, ["folder"]) == []
    if os.geteuid() != 0:  # root writes into read-only folders
        ro = tmp_path / "read_only"
        ro.mkdir()
        (ro / "m.json").write_text("kept")
        ro.chmod(0o555)
        try:
            with pytest.raises(case.io_error, match="Permission denied"):
                getattr(fitted[case.name], saver)(case.path(ro / "m.json"))
            assert os.listdir(ro) == ["m.json"] and (ro / "m.json").read_text() == "kept"
        finally:
            ro.chmod(0o755)


@pytest.mark.parametrize("case,saver", list(_writers()))
def test_a_full_disk_keeps_the_previous_file(tmp_path, case, saver):
    # A file-size limit makes the write fail part way, as a full disk does.
    code = textwrap.dedent(f"""
        import os, resource, signal, sys
        from model_cases import CASES
        case = next(c for c in CASES if c.name == {case.name!r})
        m = case.fitted()
        target = {str(tmp_path / "m.json")!r}
        with open(target, "w") as f:
            f.write("previous")
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))
        try:
            getattr(m, {saver!r})(target)
        except case.io_error as exc:
            print("refused", "File too large" in str(exc))
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(__file__)] + sys.path))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert out.stdout.strip() == "refused True", out.stderr
    assert (tmp_path / "m.json").read_text() == "previous"
    assert os.listdir(tmp_path) == ["m.json"]


def _text_readers():
    for case in CASES:
        for writer, reader in case.text_pairs:
            yield pytest.param(case, writer, reader, id=f"{case.name}.{reader}")


# Texts no writer makes: empty, cut short, nested past any budget, numbers
# beyond a double, a lone surrogate, NUL, and JSON of the wrong shape.
CARELESS_TEXTS = ["", "{", '{"a": 1', "[" * 100_000 + "]" * 100_000, '{"x": 1e999}', "\ud800", "{}\x00", "null",
                  "[]", '"text"', "{}", "1" * 5000]


@pytest.fixture(scope="module")
def texts():
    """Each text form's text, with the model that wrote it."""
    out = {}
    for case in CASES:
        for writer, _ in case.text_pairs:
            model = case.fitted()
            out[case.name, writer] = model, getattr(model, writer)()
    return out


@pytest.mark.parametrize("case,writer,reader", list(_text_readers()))
def test_text_readers_take_their_own_text_and_refuse_careless_ones(texts, case, writer, reader):
    model, text = texts[case.name, writer]
    again = getattr(getattr(_native, case.name), reader)(text)
    assert getattr(again, writer)() == text and case.predict(again) == case.predict(model)
    # Besides the careless texts: what the other classes write, and this text cut in half.
    others = [other for (name, _), (_, other) in texts.items() if name != case.name]
    for careless in CARELESS_TEXTS + others + [text[: len(text) // 2]]:
        try:
            getattr(getattr(_native, case.name), reader)(careless)
        except ValueError:
            continue
        pytest.fail(f"accepted {careless[:60]!r}")
    with pytest.raises(TypeError):
        getattr(getattr(_native, case.name), reader)(text.encode())
