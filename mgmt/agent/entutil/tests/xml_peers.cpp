// xmllint and xml.etree, run as programs on a document file.
#include "mgmt/agent/entutil/tests/xml_peers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/run_program.h"

namespace vg::agent::testpeers {
namespace {

// Every call reuses one file name, so a second document in the same folder replaces the first. The
// stream is a temporary that closes at the end of its statement, so the text is complete on disk
// before a program reads it. Binary mode keeps the line ends as given.
std::filesystem::path written(const std::filesystem::path& folder, const std::string& text) {
  const auto file = folder / "peer-document.xml";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  return file;
}

// Takes off a single line end, so "x\n\n" becomes "x\n" and a value's own trailing newline
// survives.
std::string withoutLastLineEnd(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::string xmllintComplaint(const std::filesystem::path& folder, const std::string& text) {
  const auto run = testing::runProgram("xmllint", {"--noout", written(folder, text).string()});
  if (run.exitCode == 0) return "";
  // A failure without error text still returns something, because an empty result means
  // well-formed.
  return run.err.empty() ? "exit code " + std::to_string(run.exitCode) : run.err;
}

std::string canonicalForm(const std::filesystem::path& folder, const std::string& text) {
  const auto run =
      testing::runProgram("xmllint", {"--noblanks", "--c14n", written(folder, text).string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run.out;
}

std::optional<std::string> xpathAttribute(const std::filesystem::path& folder,
                                          const std::string& text, const std::string& xpath) {
  const auto file = written(folder, text).string();
  // XPath's string() gives "" both for an empty attribute and for no attribute, so the count has
  // to be asked first to tell them apart.
  const auto count = testing::runProgram("xmllint", {"--xpath", "count(" + xpath + ")", file});
  EXPECT_EQ(count.exitCode, 0) << count.err;
  if (withoutLastLineEnd(count.out) == "0") return std::nullopt;
  const auto value = testing::runProgram("xmllint", {"--xpath", "string(" + xpath + ")", file});
  EXPECT_EQ(value.exitCode, 0) << value.err;
  return withoutLastLineEnd(value.out);
}

std::optional<std::string> etreeValue(const std::filesystem::path& folder,
                                      const std::string& text, const std::string& body) {
  // The body is pasted under the def line unchanged and must bring its own indentation. The first
  // output byte separates None from an empty string: "-" becomes absent, while a lone "+" becomes
  // "".
  const std::string script =
      "import sys, xml.etree.ElementTree as ET\n"
      "def query(root):\n" +
      body +
      "\nvalue = query(ET.parse(sys.argv[1]).getroot())\n"
      "sys.stdout.buffer.write(b'-' if value is None else b'+' + value.encode('utf-8'))\n";
  const auto run = testing::runPython(script, {written(folder, text).string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  if (run.out.empty() || run.out[0] != '+') return std::nullopt;
  return run.out.substr(1);
}

}  // namespace vg::agent::testpeers
