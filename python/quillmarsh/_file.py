"""The file object of Archive.open()."""

import io
from typing import Optional

from . import _quillmarsh


class ItemStream(io.RawIOBase):
    """The raw stream below an ItemFile: each read asks the volume for the bytes it needs, no more."""

    def __init__(self, data: _quillmarsh.ItemData, name: str) -> None:
        super().__init__()
        self._data = data
        self._pos = 0
        self.name = name
        """The item's path inside the archive."""

    @property
    def size(self) -> int:
        """The item's size in bytes."""
        return self._data.size

    def readable(self) -> bool:
        """True: the stream reads."""
        self._checkClosed()  # type: ignore[attr-defined]
        return True

    def seekable(self) -> bool:
        """True: the stream seeks."""
        self._checkClosed()  # type: ignore[attr-defined]
        return True

    def readinto(self, buffer: "memoryview | bytearray") -> int:  # type: ignore[override]
        """Fills the buffer from the current position as far as the data goes; the count filled."""
        self._checkClosed()  # type: ignore[attr-defined]
        n: int = self._data.read_into(self._pos, buffer)
        self._pos += n
        return n

    def readall(self) -> bytes:
        """The data from the current position to the end."""
        self._checkClosed()  # type: ignore[attr-defined]
        data: bytes = self._data.read(self._pos, -1)
        self._pos += len(data)
        return data

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Moves to offset from the start, the current position or the end; the new position."""
        self._checkClosed()  # type: ignore[attr-defined]
        if whence == io.SEEK_SET:
            pos = offset
        elif whence == io.SEEK_CUR:
            pos = self._pos + offset
        elif whence == io.SEEK_END:
            pos = self._data.size + offset
        else:
            raise ValueError("invalid whence (%r, should be 0, 1 or 2)" % (whence,))
        if pos < 0:
            raise ValueError("negative seek position %r" % (pos,))
        self._pos = pos
        return pos

    def tell(self) -> int:
        """The current position."""
        self._checkClosed()  # type: ignore[attr-defined]
        return self._pos

    def close(self) -> None:
        """Lets go of the volume."""
        self._data.close()
        super().close()


class ItemFile(io.BufferedReader):
    """A file item's data as a readable, seekable binary file, read from the volume as it is asked for:
    what Archive.open() gives. A read asks for at most what is left of the data."""

    def __init__(self, data: _quillmarsh.ItemData, name: str) -> None:
        super().__init__(ItemStream(data, name), buffer_size=64 * 1024)

    @property
    def size(self) -> int:
        """The item's size in bytes."""
        return self.raw.size  # type: ignore[attr-defined, no-any-return]

    def _left(self, size: Optional[int]) -> Optional[int]:
        if size is None or size < 0:
            return size
        return min(size, max(self.size - self.tell(), 0))

    def read(self, size: Optional[int] = -1) -> bytes:
        """Up to size bytes (all that is left when size is negative or None)."""
        return super().read(self._left(size))

    def read1(self, size: int = -1) -> bytes:
        """Up to size bytes with at most one read from the volume."""
        left = self._left(size)
        return super().read1(-1 if left is None else left)
