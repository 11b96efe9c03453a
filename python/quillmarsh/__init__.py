"""Open, list, read, extract and edit .rez resource archives.

    with quillmarsh.open("game.rez") as archive:
        for item in archive:
            print(item.path)

In mode "a" the changes of a with block are one transaction, written when the block ends and not at
all when it raises:

    with quillmarsh.open("game.rez", mode="a") as archive:
        archive.write("grass.DDS", arcname="Textures/")
        archive.writestr("notes/readme.TXT", "text")
        archive.remove("Textures/old.DDS")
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
