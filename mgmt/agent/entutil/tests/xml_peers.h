// Independent readers of the documents the library writes and reads: xmllint and Python's
// xml.etree, run on a document written into a temporary folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vg::agent::testpeers {

// xmllint's verdict: empty when the text is well-formed XML, else its complaint.
std::string xmllintComplaint(const std::filesystem::path& folder, const std::string& text);
// The canonical form (C14N) of the text with blank text nodes dropped.
std::string canonicalForm(const std::filesystem::path& folder, const std::string& text);
// The value of an XPath 1.0 expression selecting one attribute: absent when it selects nothing.
std::optional<std::string> xpathAttribute(const std::filesystem::path& folder,
                                          const std::string& text, const std::string& xpath);
// Runs a Python function body over the parsed document (`root` is the etree root element; it
// returns a string or None): absent for None.
std::optional<std::string> etreeValue(const std::filesystem::path& folder,
                                      const std::string& text, const std::string& body);

}  // namespace vg::agent::testpeers
