// zelto.brenmor.dalm.utils: the results-file writer and the importer.
//
// Results file (UTF-8, LF after every line):
//     # dalm results 1
//     global<TAB>{fields of the global record as one JSON object}
//     result<TAB>{...}            one line per result record, in list order
//     summary<TAB>{...}
// The JSON keeps the field order, writes non-ASCII as it is and writes a value
// JSON cannot carry by its text form.
//
// The importer never uses a shell or the network: it records each request as
// one JSON line in "<results file>.import.log" (secret members as "***") and
// refuses what it cannot take.
#include "zelto/atomicfile.hpp"
#include "zelto/module.hpp"

#include <cerrno>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace py = pybind11;
using namespace zelto;

namespace {

ImportOnUse g_os{"os"};

// json.dumps(value, ensure_ascii=False, default=str)
py::str to_json(py::handle value) {
    py::object dumps = bound("json").attr("dumps");
    return dumps(value, py::arg("ensure_ascii") = false,
                 py::arg("default") =
                     py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type)));
}

void write_line(AtomicTextFile& out, const char* label, py::handle record) {
    out.write_utf8(label);
    out.write_utf8("\t");
    out.write(to_json(py::getattr(record, ZN("fields"))));
    out.write_utf8("\n");
}

void write_dalm_file(py::object logsdir, py::object prefix, py::object global_record,
                     py::object result_records, py::object summary_record) {
    py::str path = percent_format("%s/%s.results", py::make_tuple(to_str(logsdir), to_str(prefix)));
    AtomicTextFile out(path);
    out.write_utf8("# dalm results 1\n");
    write_line(out, "global", global_record);
    for (py::handle record : result_records)
        write_line(out, "result", record);
    write_line(out, "summary", summary_record);
    out.commit();
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Appends one line to the file at `path` (created 0666 less the umask) in one write.
void append_line(py::handle path, const std::string& line) {
    std::string target = fsencode(path);
    int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    int err = 0;
    if (fd < 0) {
        err = errno;
    } else {
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        if (::close(fd) != 0 && err == 0 && errno != EINTR)
            err = errno;
    }
    if (err)
        raise_os_error(err, path);
}

// The seven values are taken positionally only, so a named value of any name
// (user, path...) lands in `named` and never collides with them.
constexpr const char* kImporterValues[] = {
    "results_file", "database", "user", "kex_commands_file", "folder", "config_id", "importer_options"};

py::object call_importer(py::args values, py::kwargs named) {
    constexpr size_t count = std::size(kImporterValues);
    if (values.size() != count) {
        PyErr_Format(PyExc_TypeError, "call_importer() takes %zu positional values (%zu given)", count,
                     values.size());
        throw py::error_already_set();
    }
    py::object results_file = values[0];
    py::object database = values[1];
    // "<results file>.import.log", of the path's own type (str or bytes).
    py::object fspath = g_os.get().attr("fspath")(results_file);
    py::object log_path = fspath + (PyUnicode_Check(fspath.ptr()) ? py::object(py::str(".import.log"))
                                                                  : py::object(py::bytes(".import.log")));

    py::object refusal = py::none();
    if (database.is_none() || (PyUnicode_Check(database.ptr()) && PyUnicode_GET_LENGTH(database.ptr()) == 0))
        refusal = py::str("no database name given");
    else if (!is_regular_file(fsencode(fspath)))
        refusal = percent_format("results file not found: %r", fspath);

    // The record shows secret members masked; the values themselves are used as given.
    py::object masked = bound("mask_secrets");
    py::dict entry;
    entry[ZN("time")] = bound("get_time")().attr("isoformat")();
    for (size_t i = 0; i < count; ++i)
        entry[py::str(kImporterValues[i])] = masked(values[i]);
    entry[ZN("named")] = masked(named);
    entry[ZN("outcome")] = refusal.is_none() ? py::str("accepted") : py::str("refused: ") + refusal;

    // A lone surrogate becomes its own JSON escape, so every value is kept.
    py::str line = to_json(entry);
    py::bytes bytes =
        steal_or_throw<py::bytes>(PyUnicode_AsEncodedString(line.ptr(), "utf-8", "backslashreplace"));
    append_line(log_path, std::string(bytes) + "\n");

    if (!refusal.is_none())
        raise(PyExc_ValueError, utf8(refusal));
    return py::none();
}

void writer_exit(AtomicTextFile& self, py::handle type, py::handle, py::handle) {
    if (type.is_none())
        self.commit();
    else
        self.discard();
}

} // namespace

ZELTO_MODULE(m) {
    m.doc() = "Test-management utilities: the results-file writer, the importer and the atomic text writer.";
    bind_modules(m, {"json"});
    bind_from(m, "zelto.utils.utils", {"get_time"});
    bind_from(m, "zelto.log", {"mask_secrets"});

    m.def("write_dalm_file", &write_dalm_file, py::arg("logsdir"), py::arg("prefix"),
          py::arg("global_record"), py::arg("result_records"), py::arg("summary_record"),
          "Writes str(logsdir) + '/' + str(prefix) + '.results' from the three records, replacing the file "
          "whole or not at all.");
    m.def(
        "call_importer", &call_importer,
        "call_importer(results_file, database, user, kex_commands_file, folder, config_id, importer_options, "
        "/, **named)\n\n"
        "Records the import request as one JSON line in '<results_file>.import.log' (the value of a secret "
        "member written as ***); raises ValueError "
        "when no database name is given or the results file does not exist.");

    m.def(
        "write_text_atomic", [](py::object path, py::object text) { write_text_atomic(path, text); },
        py::arg("path"), py::arg("text"),
        "Writes text as UTF-8 to path: to a temporary file beside it, renamed into place.");
    py::class_<AtomicTextFile>(m, "AtomicTextFile", py::module_local(),
                               "A text file written in chunks and put in place whole by commit().")
        .def(py::init([](py::object path) { return std::make_unique<AtomicTextFile>(path); }),
             py::arg("path"))
        .def(
            "write", [](AtomicTextFile& self, py::object text) { self.write(text); }, py::arg("text"))
        .def("commit", &AtomicTextFile::commit)
        .def("discard", &AtomicTextFile::discard)
        .def_property_readonly("path", &AtomicTextFile::path)
        .def_property_readonly("closed", [](const AtomicTextFile& self) { return !self.is_open(); })
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", &writer_exit);
}
