"""The exceptions of quillmarsh."""

from typing import Optional


class Error(Exception):
    """A failed operation: `message` is the system's text ("Failed to open file", "Falied", ...),
    `cause` why it failed ("" when that is not known)."""

    __module__ = "quillmarsh"

    message: str
    """The system's text, as the command line and the desktop programs show it."""
    cause: str
    """Why it failed, in words ("No such file or directory"); "" when that is not known."""

    def __init__(self, message: str, cause: str = "") -> None:
        super().__init__(message + (": " + cause if cause else ""))
        self.message = message
        self.cause = cause

    def __str__(self) -> str:
        return self.message + (": " + self.cause if self.cause else "")


class OpenError(Error, OSError):
    """The archive did not open: missing, unreadable, or no archive. Also an OSError, whose `errno` and
    `strerror` are set when the system gave the cause, and whose `filename` is the path given."""

    __module__ = "quillmarsh"

    def __init__(self, message: str, cause: str = "", errno: Optional[int] = None,
                 filename: Optional[str] = None) -> None:
        super().__init__(message, cause)
        if errno is not None:  # else None, as OSError leaves them
            self.errno = errno
            self.strerror = cause
        self.filename = filename


class ArchiveNotFoundError(OpenError, FileNotFoundError):
    """No file stands at the archive's path."""

    __module__ = "quillmarsh"


class ArchivePermissionError(OpenError, PermissionError):
    """The archive may not be read."""

    __module__ = "quillmarsh"


class ItemIndexError(KeyError, IndexError):
    """An item index outside the archive's table (0 to len(archive)): an IndexError, and a KeyError as
    for a name that names no item."""

    __module__ = "quillmarsh"
