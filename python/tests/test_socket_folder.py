"""The editor socket's folder rules, held to the cases of the editor's and zeb's own check
(tests/common/editor_socket_path_test.cpp, SocketFolder): the module refuses the same
folders for the same reason and takes the same one."""
import os

import pytest

import zebb610usb
from zebb610usb import editor as zeb_editor

UID = os.getuid()


@pytest.fixture
def folders(tmp_path):
    """The C++ test's folders: open (0750), own (0700), a file, a link to own."""
    (tmp_path / "open").mkdir(mode=0o700)
    os.chmod(tmp_path / "open", 0o750)
    (tmp_path / "own").mkdir(mode=0o700)
    (tmp_path / "file").write_text("")
    os.symlink(tmp_path / "own", tmp_path / "link")
    return tmp_path


@pytest.mark.parametrize("what, name, uid, words", [
    ("others may enter", "open", UID, "mode 0750"),
    ("another user's", "own", UID + 1, "belongs to user"),
    ("not a folder", "file", UID, "is not a folder"),
    ("a link to a good folder", "link", UID, "link"),
])
def test_refused_with_the_reason(folders, what, name, uid, words):
    problem = zeb_editor._folder_problem(str(folders / name), uid)
    assert problem and words in problem and str(folders / name) in problem, what


def test_a_missing_folder_means_no_editor(folders):
    assert zeb_editor._folder_problem(str(folders / "missing"), UID) == ""
    with pytest.raises(zebb610usb.NoEditorError, match="does not exist"):
        zeb_editor.check_folder(str(folders / "missing" / "editor-x.sock"))


def test_a_folder_of_ones_own_is_taken(folders):
    assert zeb_editor._folder_problem(str(folders / "own"), UID) is None
    zeb_editor.check_folder(str(folders / "own" / "editor-x.sock"))
    with pytest.raises(zebb610usb.EditorError, match="mode 0750"):
        zeb_editor.check_folder(str(folders / "open" / "editor-x.sock"))
