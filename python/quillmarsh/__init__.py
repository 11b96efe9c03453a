"""Open, list, read, extract and patch .rez resource archives.

    with quillmarsh.open("game.rez") as archive:
        for item in archive:
            print(item.path)
"""

from ._errors import ArchiveNotFoundError, ArchivePermissionError, Error, ItemIndexError, OpenError
from ._file import ItemFile, ItemStream
from ._quillmarsh import Archive, Item, __version__, open

__all__ = [
    "Archive",
    "ArchiveNotFoundError",
    "ArchivePermissionError",
    "Error",
    "Item",
    "ItemFile",
    "ItemIndexError",
    "ItemStream",
    "OpenError",
    "__version__",
    "open",
]
