"""Raster image files, page by page, without decoding pixels.

lum identifies an image file's format (TIFF, the block format, PCX, DCX,
BMP, GIF, TGA, JFIF, ...), describes each page and hands out its stored data
exactly as it lies in the file, still compressed. In the other direction it
lays pages the caller has already encoded out in TIFF, block, PCX, DCX or
BMP files, and it edits the page structure of TIFF files in place.

    import lum
    with lum.open("scan.tif") as f:
        print(f.format, len(f.pages))
        for page in f.pages:            # f.pages[0] is the first page
            print(page.info.width, page.info.height, len(page.data()))

    with lum.open("scan.tif") as f, lum.create("copy.tif") as g:
        for p in f.pages:
            g.add_page(p.info, p.data())

Pages of a file object count from 0, as Python sequences do. The functions
that take a path and page numbers (delete_pages, extract) and the methods
move and reorder count pages from 1, as the library's calls do.

Failures raise lum.Error (or a subclass that is also the matching built-in
exception, such as FileNotFoundError); its code, name and text say what the
library reported. Every library call runs with the GIL released, so several
threads may read different files at once.
"""
from __future__ import annotations

import builtins as _builtins
import errno as _errno
import os as _os
import tempfile as _tempfile
import threading as _threading
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

from . import _lum

__all__ = [
    "Error", "FileNotFoundError", "PermissionError", "IsADirectoryError", "FileExistsError",
    "File", "Page", "PageInfo", "open", "create", "identify", "delete_pages", "extract", "index",
    "check",
    "version", "set_table_size", "error_text", "FORMATS",
]

FORMATS: Dict[str, int] = {
    "raw": 1, "block": 2, "tiff": 3, "gif": 6, "pcx": 7, "bmp": 8, "dcx": 9,
    "tga": 10, "jfif": 11, "awd": 12, "xif": 13,
}
_FORMAT_NAMES = {v: k for k, v in FORMATS.items()}
_WRITABLE = ("tiff", "block", "pcx", "dcx", "bmp")
# Formats whose stored page data a TIFF page holds unchanged.
_TIFF_HOLDS = ("tiff", "block")
# Formats whose pages carry over into each other as they lie.
_PCX_FAMILY = ("pcx", "dcx")
_NOT_SUPPORTED = 293
_ERROR_NAMES: Dict[int, str] = _lum.error_names()

# ---- Errors -------------------------------------------------------------------

class Error(Exception):
    """A failure the library reported.

    code: the error code (an errno value or one of the library's own codes,
    0 and 256 to 399); name: its name (LUM_E_..., or the errno name such as
    ENOENT); text: the library's text for it; filename: the path concerned,
    when there is one.
    """

    code: int
    name: str
    text: str
    filename: Optional[str]

    def __init__(self, code: int, text: Optional[str] = None, filename: Any = None) -> None:
        text = error_text(code) if text is None else text
        filename = _os.fsdecode(filename) if filename is not None else None
        # The built-in OSError classes take (errno, strerror, filename).
        if filename is None:
            super().__init__(code, text)
        else:
            super().__init__(code, text, filename)
        self.code = code
        self.name = _ERROR_NAMES.get(code) or _errno.errorcode.get(code, "code %d" % code)
        self.text = text
        self.filename = filename

    def __str__(self) -> str:
        where = ": %r" % self.filename if self.filename is not None else ""
        return "[%s %d] %s%s" % (self.name, self.code, self.text, where)


class FileNotFoundError(Error, _builtins.FileNotFoundError):
    """No such file (ENOENT)."""


class PermissionError(Error, _builtins.PermissionError):
    """Access refused (EACCES: also an operation the open mode does not allow; EPERM)."""


class IsADirectoryError(Error, _builtins.IsADirectoryError):
    """The path names a directory (EISDIR)."""


class FileExistsError(Error, _builtins.FileExistsError):
    """create() never overwrites (EEXIST)."""


_ERROR_CLASSES = {
    _errno.ENOENT: FileNotFoundError, _errno.EACCES: PermissionError, _errno.EPERM: PermissionError,
    _errno.EISDIR: IsADirectoryError, _errno.EEXIST: FileExistsError,
}


def _make_error(code: int, filename: Any) -> Error:
    return _ERROR_CLASSES.get(code, Error)(code, error_text(code), filename)


_lum.set_error_hook(_make_error)


def error_text(code: int) -> str:
    """The library's short English text for an error code."""
    return _lum.error_text(code)


def set_table_size(slots: int) -> None:
    """Lets the process hold up to slots (20 to 4096) files at once instead
    of 20. Only before the first open or create of the process: later it
    raises Error with code EBUSY (unless slots is the current size)."""
    _lum.set_table_size(slots)


def version() -> str:
    """The release of the library the module runs with, as "major.minor.patch"."""
    v = _lum.version()
    return "%d.%d.%d" % (v // 10000, v // 100 % 100, v % 100)


# ---- Pages ----------------------------------------------------------------------


class PageInfo:
    """A page's description, with the field names of `lumtool info --json`
    (width, height, bits_per_sample, compression, image_type, ...). Fields a
    page's image type does not use are absent. as_dict() gives a copy."""

    def __init__(self, fields: Dict[str, Any], page: Optional["Page"] = None) -> None:
        self.__dict__["_fields"] = dict(fields)
        self.__dict__["_page"] = page

    def __getattr__(self, name: str) -> Any:
        try:
            return self.__dict__["_fields"][name]
        except KeyError:
            raise AttributeError(name) from None

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError("PageInfo is read-only: change a copy from as_dict()")

    def __dir__(self) -> List[str]:
        return sorted(set(super().__dir__()) | set(self._fields))

    def __eq__(self, other: object) -> bool:
        return isinstance(other, PageInfo) and other._fields == self._fields

    def as_dict(self) -> Dict[str, Any]:
        """The fields as a new dict (lists copied)."""
        return {k: list(v) if isinstance(v, list) else v for k, v in self._fields.items()}

    def __repr__(self) -> str:
        return "PageInfo(%s)" % ", ".join("%s=%r" % kv for kv in self._fields.items())


class Page:
    """One page of an open file. number is its place from 1, as the
    library counts; the file must stay open while the page is used."""

    def __init__(self, file: "File", number: int) -> None:
        self._file = file
        self.number = number
        self._described: Optional[Dict[str, Any]] = None

    def _describe(self) -> Dict[str, Any]:
        if self._described is None:
            self._described = self._file._call(_lum.describe, self.number)
        return self._described

    @property
    def info(self) -> PageInfo:
        """The page's description (see PageInfo)."""
        return PageInfo(self._describe()["info"], self)

    @property
    def stored_bytes(self) -> int:
        """The page's bytes in the file."""
        return self._describe()["stored_bytes"]

    @property
    def expanded_bytes(self) -> int:
        """height x row bytes: the page's size decoded."""
        return self._describe()["expanded_bytes"]

    @property
    def strip_sizes(self) -> List[int]:
        """The stored size of each strip (TIFF); empty for other formats."""
        return list(self._describe()["strip_sizes"])

    @property
    def texts(self) -> Dict[str, str]:
        """The page's texts by TIFF field name (DocumentName, PageName, ...)."""
        return dict(self._describe()["texts"])

    @property
    def jpeg(self) -> Optional[Dict[str, Any]]:
        """The JPEG header's description for compression 12, else None."""
        return self._describe()["jpeg"]

    def tags(self) -> List[Dict[str, Any]]:
        """The page's tags that its description does not hold (TIFF; other
        formats have none), in tag order: dicts of tag, type, count, value
        (the value's bytes in the file's byte order, "II" or "MM" under
        byte_order) and directories (True when value holds the
        sub-directories the tag names, laid out from its first byte)."""
        d = self._file._d
        self._file._call(lambda d: _lum.switch(d, _lum.OPT_CARRY_ALL, True))
        try:
            order, found = self._file._call(_lum.tags, self.number)
        finally:
            _lum.switch(d, _lum.OPT_CARRY_ALL, False)
        return [{"tag": t, "type": k, "count": n, "value": v, "directories": dirs, "byte_order": order}
                for t, k, n, v, dirs in found]

    def data(self) -> bytes:
        """The page's stored bytes, exactly as they lie in the file."""
        return self._file._call(_lum.read, self.number)

    def strips(self) -> List[bytes]:
        """The stored data strip by strip (TIFF); other formats: [data()]."""
        if not self._describe()["strip_sizes"]:
            return [self.data()]
        return self._file._call(_lum.strips, self.number)

    def _colormap(self) -> Optional[bytes]:
        return self._file._call(_lum.colormap, self.number)

    def palette(self) -> Optional[List[Tuple[int, int, int]]]:
        """The palette of a palette page as (r, g, b) triples, or None.
        TIFF colour maps come with 16-bit values (0 to 65535), the other
        formats' palettes with 8-bit values (0 to 255)."""
        raw = self._colormap()
        if raw is None:
            return None
        if self._file.format == "tiff":
            words = memoryview(raw).cast("H")
            n = len(words) // 3
            return [(words[k], words[n + k], words[2 * n + k]) for k in range(n)]
        if self._file.format == "bmp":
            return [(raw[k + 2], raw[k + 1], raw[k]) for k in range(0, len(raw) - 3, 4)]
        return [(raw[k], raw[k + 1], raw[k + 2]) for k in range(0, len(raw) - 2, 3)]

    def tiff_refusal(self) -> Optional[str]:
        """Why to_tiff() would refuse this page, or None when TIFF holds it."""
        fmt = self._file.format
        if fmt not in _TIFF_HOLDS:
            return ("%s pages are stored in a form TIFF cannot hold as it is "
                    "(it would need recoding)" % fmt.upper())
        if self.stored_bytes == 0:
            return "the page has no data"
        if 0 in self.strip_sizes:
            return "an empty strip cannot be written as one"
        return None

    def to_tiff(self) -> bytes:
        """A one-page TIFF file, as bytes, made from the page's stored data
        as it is (no pixel is decoded or recoded), with its description,
        texts and colour map; any TIFF reader opens it. TIFF and block
        pages qualify; others raise Error (LUM_E_NOT_SUPPORTED) saying why."""
        if self._file.closed:
            raise ValueError("I/O operation on closed lum file")
        why = self.tiff_refusal()
        if why is not None:
            raise Error(_NOT_SUPPORTED, "page %d: %s" % (self.number, why), self._file.path)
        with _tempfile.TemporaryDirectory(prefix="lum-page-") as scratch:
            path = _os.path.join(scratch, "page.tif")
            if self._file.format == "tiff" and self._file.mode == "r":
                # The library's own page extraction keeps every field, JPEG
                # headers too; it reads the file by path, so only where no
                # edit of this descriptor is pending.
                extract(self._file.path, self.number, path)
            else:
                with create(path, "tiff") as out:
                    out.add_page(self.info, self.data())
            with _builtins.open(path, "rb") as f:
                return f.read()

    def __repr__(self) -> str:
        return "<lum.Page %d of %r>" % (self.number, self._file.path)


class _Pages(Sequence[Page]):
    """The pages of a file: len(), [i] (from 0, negative too), slices, iteration."""

    def __init__(self, file: "File") -> None:
        self._file = file

    def __len__(self) -> int:
        return self._file._page_count

    def __getitem__(self, i: Any) -> Any:  # int -> Page, slice -> list of Page
        n = len(self)
        if isinstance(i, slice):
            return [Page(self._file, k + 1) for k in range(*i.indices(n))]
        k = i.__index__()
        if k < 0:
            k += n
        if not 0 <= k < n:
            raise IndexError("page index %d out of range (%d pages)" % (i, n))
        return Page(self._file, k + 1)

    def __iter__(self) -> Iterator[Page]:
        return (Page(self._file, k + 1) for k in range(len(self)))


# ---- Files ------------------------------------------------------------------------


class File:
    """An open or created image file; use it as a context manager, or close()."""

    def __init__(self, descriptor: int, path: Any, format_code: int, pages: int, mode: str) -> None:
        self._d = descriptor
        self.path = _os.fsdecode(path)
        self.format_code = format_code
        self.mode = mode
        self._page_count = pages
        self._lock = _threading.Lock()  # one descriptor keeps one current page

    @property
    def format(self) -> str:
        """The format's name: "tiff", "block", "pcx", "dcx", "bmp", "gif", ..."""
        return _FORMAT_NAMES.get(self.format_code, "format %d" % self.format_code)

    @property
    def pages(self) -> _Pages:
        """The pages, a sequence indexed from 0."""
        return _Pages(self)

    @property
    def closed(self) -> bool:
        return self._d == 0

    @property
    def bigtiff(self) -> bool:
        """True for a BigTIFF file (format "tiff" with 8-byte offsets)."""
        return bool(self._call(_lum.is_bigtiff))

    def _call(self, fn: Any, *args: Any) -> Any:
        with self._lock:
            if self._d == 0:
                raise ValueError("I/O operation on closed lum file")
            return fn(self._d, *args)

    def close(self) -> None:
        """Completes what the file keeps pending (the last page, the page
        index, moves asked for) and closes it. A second close does nothing."""
        with self._lock:
            d, self._d = self._d, 0
        if d:
            _lum.close(d)

    def __enter__(self) -> "File":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            if getattr(self, "_d", 0):
                self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        state = "closed" if self.closed else "%d pages" % self._page_count
        return "<lum.File %r %s, %s>" % (self.path, self.format, state)

    # -- writing

    def add_page(self, info: Union[PageInfo, Dict[str, Any]], data: Union[bytes, Sequence[bytes]], *,
                 texts: Optional[Dict[str, str]] = None, colormap: Optional[bytes] = None) -> None:
        """Appends a page to a file made by create().

        info describes the page: a dict with PageInfo's names, or a page's
        info. data is its stored (already encoded) bytes: one bytes object,
        or a list of strips (TIFF; each strip encoded on its own). A page's
        info brings its texts and colour map along unless texts or colormap
        are given (colormap: the bytes as the target format's writer takes
        them), and its data is cut back into the page's strips, so that
        g.add_page(p.info, p.data()) copies a page. PCX and DCX writers take
        uncompressed rows and encode them; BMP takes its rows as stored.
        """
        page = info._page if isinstance(info, PageInfo) else None
        fields = info.as_dict() if isinstance(info, PageInfo) else dict(info)
        fields.setdefault("rows_per_strip", fields.get("height", 0))
        strips = [data] if isinstance(data, (bytes, bytearray, memoryview)) else list(data)
        if page is not None:
            if texts is None:
                texts = page.texts
            if colormap is None and fields.get("image_type") == 7 and page._file.format == self.format:
                colormap = page._colormap()
            sizes = page.strip_sizes
            if len(strips) == 1 and len(sizes) > 1 and sum(sizes) == len(strips[0]):
                whole, strips, at = memoryview(strips[0]), [], 0
                for n in sizes:
                    strips.append(whole[at:at + n])
                    at += n
        if self.format != "tiff" and len(strips) > 1:
            # Only TIFF keeps strips apart; coded strips joined are no one stream.
            if fields.get("compression", 1) != 1:
                raise Error(_NOT_SUPPORTED, "a page of %d separately compressed strips cannot be joined "
                            "into one %s page" % (len(strips), self.format), self.path)
            strips = [b"".join(strips)]
        self._adapt(fields)
        # Chunk 0: the block format's default chunk size.
        self._call(_lum.put, self._page_count + 1, fields, strips, texts, colormap, 0)
        self._page_count += 1

    def _adapt(self, fields: Dict[str, Any]) -> None:
        # The block format keeps its storage kind and chunk size in the
        # record's strip words; pages crossing to or from it are restated.
        source = fields.get("file_format", 0)
        if self.format == "block":
            if source not in (1, 2, 4, 5):
                fields.update(file_format=2, strip_count=1, max_strip_bytes=0)
            return
        if source == FORMATS["block"]:
            fields.update(strip_count=1, rows_per_strip=fields.get("height", 0), max_strip_bytes=0)
        fields["file_format"] = self.format_code

    # -- page management (update mode); takes effect at close

    def move(self, to: int, frm: int) -> None:
        """Moves page frm to place to (pages from 1, to before frm); the
        pages between move one place on. Stored when the file is closed."""
        if not 1 <= to < frm <= self._page_count:
            raise ValueError("move needs 1 <= to < frm <= %d" % self._page_count)
        self._call(_lum.move, to, frm)

    def reorder(self, order: Sequence[int]) -> None:
        """Puts the pages listed (numbers from 1, each once) in that order at
        the places from the smallest of them on; the list must cover those
        places. Stored when the file is closed."""
        order = [int(p) for p in order]
        if not order:
            raise ValueError("reorder needs at least one page")
        low = min(order)
        if sorted(order) != list(range(low, low + len(order))) or low + len(order) - 1 > self._page_count:
            raise ValueError("reorder: the pages must fill places %d to %d once each, within %d pages"
                             % (low, low + len(order) - 1, self._page_count))
        self._call(_lum.reorder, [(low - 1 + k, p - 1) for k, p in enumerate(order)])


def _durable(d: int, on: bool) -> None:
    if on:
        try:
            _lum.switch(d, _lum.OPT_DURABLE, True)
        except Error:
            _lum.close(d)
            raise


def open(path: Any, mode: str = "r", *, durable: bool = False) -> File:
    """Opens an image file: mode "r" to read, "r+" to read and edit its
    pages in place (TIFF). durable: each change reaches the device before
    what names it, so a power cut keeps every page whose write returned.
    Raises lum.Error (FileNotFoundError, ...)."""
    modes = {"r": 0, "r+": _lum.OPEN_UPDATE_RW}
    if mode not in modes:
        raise ValueError("mode must be 'r' or 'r+', not %r" % (mode,))
    d, fmt, pages = _lum.open(path, modes[mode])
    _durable(d, durable)
    return File(d, path, fmt, pages, mode)


def create(path: Any, format: str = "tiff", *, durable: bool = False) -> File:
    """Creates a new file (never overwrites: FileExistsError) in format
    "tiff", "bigtiff" (TIFF with 8-byte offsets, past 4 GiB), "block",
    "pcx", "dcx" or "bmp"; add pages with add_page(). durable as for
    open()."""
    if format != "bigtiff" and format not in _WRITABLE:
        raise ValueError("format must be one of bigtiff, %s, not %r" % (", ".join(_WRITABLE), format))
    code = FORMATS["tiff" if format == "bigtiff" else format]
    d = _lum.create(path, code)
    if format == "bigtiff":
        try:
            _lum.bigtiff(d, True)
        except Error:
            _lum.close(d)
            _os.remove(path)
            raise
    try:
        _durable(d, durable)
    except Error:
        _os.remove(path)
        raise
    return File(d, path, code, 0, "w")


def identify(path: Any) -> Tuple[str, int]:
    """The file's format name and page count."""
    with open(path) as f:
        return f.format, len(f.pages)


def delete_pages(path: Any, first: int, last: int) -> None:
    """Deletes pages first to last (from 1, inclusive) of a file in place."""
    _lum.delete_pages(path, first, last)


def extract(source: Any, page: int, target: Any) -> None:
    """Copies page number page (from 1) of source into a new file target."""
    _lum.extract(source, page, target)


def copy(sources: Any, target: Any, format: str = "tiff") -> int:
    """Copies every page of each source (a path, or a sequence of paths), in
    order, into a new file target of the given format (as create() takes
    it): descriptions, texts, colour tables and stored data as they are.
    TIFF and block files into TIFF and block files, and PCX and DCX files
    into PCX and DCX files, go through the library's page copy (the stored
    data moved inside the kernel where both are files of the same kind of
    page); other pairs page by page, as add_page() takes them. The target
    appears whole or not at all, and never replaces an existing file
    (FileExistsError). Returns the page count."""
    if isinstance(sources, (str, bytes, _os.PathLike)):
        sources = [sources]
    if format not in _WRITABLE:
        raise ValueError("format must be one of %s, not %r" % (", ".join(_WRITABLE), format))
    target = _os.fsdecode(target)
    if _os.path.lexists(target):
        raise FileExistsError(_errno.EEXIST, error_text(_errno.EEXIST), target)
    folder, name = _os.path.split(_os.path.abspath(target))
    work = _os.path.join(folder, ".%s.%s.part" % (name, _os.urandom(6).hex()))
    pages = 0
    try:
        with create(work, format) as out:
            for source in sources:
                with open(source) as f:
                    n = len(f.pages)
                    library = (format in _TIFF_HOLDS and f.format in _TIFF_HOLDS) or (
                        format in _PCX_FAMILY and f.format in _PCX_FAMILY)
                    if n and library:
                        if format == "tiff" and f.format == "tiff":
                            # Every compression, tile and tag comes along.
                            for each in (f, out):
                                each._call(lambda d: _lum.switch(d, _lum.OPT_CARRY_ALL, True))
                        out._call(lambda d: _lum.copy_pages(f._d, 1, n, d))
                        out._page_count += n
                    else:
                        # Raster formats state their layout in the record's
                        # strip words: each page is restated on its way.
                        for p in f.pages:
                            out.add_page(p.info, p.strips())
                    pages += n
        # A link never replaces an existing name: the target stays another
        # program's if it appeared meanwhile. Where links are not made, a
        # rename after one more look.
        try:
            _os.link(work, target)
        except OSError as e:
            if e.errno not in (_errno.EPERM, _errno.EOPNOTSUPP, _errno.EXDEV) or _os.path.lexists(target):
                raise
            _os.rename(work, target)
    finally:
        if _os.path.lexists(work):
            _os.unlink(work)
    return pages


def check(path: Any) -> Dict[str, Any]:
    """Checks the structure of the file at path without decoding pixels, as
    `lumtool check` does. Returns a dict: format (its name), pages, errors,
    warnings and problems, a list of dicts with page (0: the file as a
    whole), severity ("error" or "warning"), name (stable; the
    documentation lists them), detail and offset. Raises Error only when
    the file cannot be read at all; damage is reported, not raised."""
    result = _lum.check(path)
    result["format"] = _FORMAT_NAMES.get(result["format"], result["format"])
    return result


def index(path: Any) -> int:
    """Gives a multi-page TIFF file a page index in place, as `lumtool
    index` does; returns the bytes added (0: one page, or a valid index
    already). Raises Error (LUM_E_NOT_SUPPORTED) for other formats."""
    with open(path) as f:
        fmt, pages = f.format_code, len(f.pages)
    if fmt != FORMATS["tiff"]:
        raise Error(_NOT_SUPPORTED, None, path)
    if pages < 2:
        return 0
    before = _os.stat(path).st_size
    with open(path, "r+") as f:
        f._call(_lum.reorder, [])  # the pages in their own order, stored as an index
    return _os.stat(path).st_size - before
