"""Where the lab finds the system's programs.

Debian keeps some that anyone may run, such as nft, sysctl and miniupnpd, in its sbin folders, which an ordinary
user's login PATH leaves out. The lab looks there after the PATH, and so do the programs that it starts.
"""

import os
import shutil

SYSTEM_FOLDERS = ("/usr/local/sbin", "/usr/sbin", "/sbin")


def search_path():
    """The PATH, followed by those of the system's folders that it lacks."""
    folders = [folder for folder in os.environ.get("PATH", os.defpath).split(os.pathsep) if folder]
    return os.pathsep.join([*folders, *(folder for folder in SYSTEM_FOLDERS if folder not in folders)])


def find(program):
    """The path of `program`, or None where it is not installed."""
    return shutil.which(program, path=search_path())


def on_search_path(command):
    """`command` run with the search path as its PATH, which every program that it starts inherits."""
    return ["env", f"PATH={search_path()}", *command]
