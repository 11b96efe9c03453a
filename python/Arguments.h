// The package's name and path arguments, and paths handed back: a name is a str taken as UTF-8, a path is
// a str, bytes or os.PathLike taken as Python's own os functions take it (os.fsencode: an undecodable
// file name comes as its bytes). A str that is neither (a lone surrogate) raises UnicodeEncodeError, which
// names the character and its place, where pybind11's casters would raise "Unable to cast".
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::python {

/// A str's UTF-8; UnicodeEncodeError (a ValueError) for a lone surrogate.
inline std::string Utf8Of(pybind11::handle str) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
    if (!data) throw pybind11::error_already_set();
    return std::string(data, static_cast<std::size_t>(size));
}

/// A str's UTF-8, nullopt (no error left set) when it holds a lone surrogate: a name no item has.
inline std::optional<std::string> Utf8IfText(pybind11::handle str) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
    if (!data) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(data, static_cast<std::size_t>(size));
}

/// A str, bytes or os.PathLike as the system's path, as os.fsencode makes it; TypeError for another
/// kind, UnicodeEncodeError for a lone surrogate that is no escaped byte.
inline std::filesystem::path PathOf(pybind11::handle path) {
    PyObject* bytes = nullptr;
    if (PyUnicode_FSConverter(path.ptr(), &bytes) == 0) throw pybind11::error_already_set();
    const auto held = pybind11::reinterpret_steal<pybind11::bytes>(bytes);
    return std::filesystem::path(std::string(std::string_view(held)));
}

/// A path as Python shows it (os.fsdecode): any bytes of a file name come back as they were given.
inline pybind11::str PathText(std::string_view path) {
    PyObject* text = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    if (!text) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::str>(text);
}

/// A name argument (a str) as UTF-8.
struct NameArg {
    std::string text;
};

/// A path argument (str, bytes or os.PathLike).
struct PathArg {
    std::filesystem::path path;
};

}  // namespace qm::python

namespace pybind11::detail {

template <>
struct type_caster<qm::python::NameArg> {
    PYBIND11_TYPE_CASTER(qm::python::NameArg, const_name("str"));
    bool load(handle src, bool) {
        if (!src || !PyUnicode_Check(src.ptr())) return false;
        value.text = qm::python::Utf8Of(src);
        return true;
    }
};

template <>
struct type_caster<qm::python::PathArg> {
    PYBIND11_TYPE_CASTER(qm::python::PathArg, const_name("os.PathLike"));
    bool load(handle src, bool) {
        if (!src || !(PyUnicode_Check(src.ptr()) || PyBytes_Check(src.ptr()) || hasattr(src, "__fspath__")))
            return false;
        value.path = qm::python::PathOf(src);
        return true;
    }
};

}  // namespace pybind11::detail
