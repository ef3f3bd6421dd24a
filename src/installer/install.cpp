// What importing the installer does: bind the snippets and the paths of the
// host's web files, then insert the snippets into them.
#include <string>
#include <string_view>

#include "insert.hpp"
#include "installer.hpp"
#include "snippets.hpp"

namespace add_strategy {
namespace {

py::Name abspath{"abspath"};
py::Name dirname{"dirname"};
py::Name join{"join"};
py::Name bundle_folder_name{"_MEIPASS"};

py::Name code1{"code1"};
py::Name code2{"code2"};
py::Name code3{"code3"};
py::Name code4{"code4"};
py::Name base_path{"base_path"};
py::Name file_path_html{"file_path_html"};
py::Name file_path_js{"file_path_js"};

constexpr std::string_view grand_meridian_anchor = "<option value=\"Grand Meridian\">Grand Meridian</option> ";
constexpr std::string_view hot_number_input =
    "<input type=\"number\" id=\"followYourHotNumber_center_input\" name=\"followYourHotNumber_center\" "
    "placeholder=\"Your hot number\" min=\"1\" max=\"36\">";
constexpr std::size_t hot_number_input_indent = 40;
constexpr std::string_view corners_call_anchor = "toggleCornersOptions();";
constexpr std::string_view hot_number_reset_anchor = "followHotNumberInput.value = \"\";";

py::Owned text(std::string_view value) {
  return py::require(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}

// A page that holds this line of a snippet already has the snippet: the
// snippet's first line, without its indentation.
py::Owned first_line(std::string_view snippet) {
  std::string_view line = snippet.substr(1);
  line = line.substr(0, line.find('\n'));
  line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
  return text(line);
}

void bind(PyObject* module, py::Name& name, const py::Owned& value) {
  py::require_status(PyObject_SetAttr(module, name.get(), value.get()));
}

// The folder a frozen bundle unpacked itself to, or an empty handle.
py::Owned bundle_folder(const py::Owned& sys) {
  PyObject* folder = PyObject_GetAttr(sys.get(), bundle_folder_name.get());
  if (folder != nullptr) return py::Owned::consuming(folder);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) py::throw_pending();
  PyErr_Clear();
  return {};
}

py::Owned host_web_folder() {
  py::Owned os_path = py::attr(global(names::os), names::path);
  // Worked out also inside a bundle: a module without a file fails the import.
  py::Owned own_folder = py::call_method(os_path, dirname, py::call_method(os_path, abspath, global(names::file)));
  py::Owned bundle = bundle_folder(global(names::sys));
  return bundle ? bundle : own_folder;
}

struct Step {
  const py::Owned& file_path;
  const char* snippet;
  py::Owned anchor;
  Insertion insertion;
};

}  // namespace

void install(PyObject* module) {
  bind(module, code1, text(snippets::code1));
  bind(module, code2, text(snippets::code2));
  bind(module, code3, text(snippets::code3));
  bind(module, code4, text(snippets::code4));

  const py::Owned folder = host_web_folder();
  bind(module, base_path, folder);
  py::Owned os_path = py::attr(global(names::os), names::path);
  const py::Owned html = py::call_method(os_path, join, folder, py::text("index.html"));
  bind(module, file_path_html, html);
  const py::Owned js = py::call_method(os_path, join, folder, py::text("scripts.js"));
  bind(module, file_path_js, js);

  const Step steps[] = {
      {html, snippets::code1, text(grand_meridian_anchor), Insertion::after_line},
      {html, snippets::code2, text(std::string(hot_number_input_indent, ' ').append(hot_number_input)),
       Insertion::after_two_lines},
      {js, snippets::code3, text(corners_call_anchor), Insertion::after_line},
      {js, snippets::code4, text(hot_number_reset_anchor), Insertion::after_three_lines},
  };
  // Each step reads its file afresh and reports its own failure; an import in
  // a new process leaves a snippet that is already there alone.
  for (const Step& step : steps) {
    add_code(step.file_path.get(), text(step.snippet).get(), step.anchor.get(), step.insertion,
             first_line(step.snippet).get());
  }
}

}  // namespace add_strategy
