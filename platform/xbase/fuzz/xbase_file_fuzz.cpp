// Fuzz target: damaged table files, index files and filter texts must give error codes, not
// crashes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/xbase/expression.h"
#include "platform/xbase/table.h"

namespace {

using namespace vg::platform::xbase;

// A scratch folder for the run, removed at exit.
struct Scratch {
  Scratch() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vg-xbase-fuzz-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the string must be writable and holds the real
    // folder name only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Scratch() {
    // The error_code overload reports a failed removal instead of throwing; an exception leaving
    // this destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

const std::filesystem::path& folder() {
  // Made on the first call and kept until exit, so all inputs of one process share the folder.
  static const Scratch scratch;
  return scratch.path;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Walks every order of an opened table, reading each field.
void walkAll(Table& table) {
  std::vector<std::string> orders = table.tagNames();
  // The empty name stands for record order, which is walked after the tags.
  orders.emplace_back();
  for (const std::string& order : orders) {
    if (order.empty()) {
      table.selectRecordOrder();
    } else if (!table.selectTag(order)) {
      continue;
    }
    // The cap bounds the walk, however many entries a damaged file claims to have.
    int steps = 0;
    for (auto at = table.top(); at && *at == Position::Found && steps < 1000;
         at = table.skip(1), ++steps) {
      for (int f = 0; f < table.fieldCount(); ++f) {
        (void)table.fieldBytes(f);
        (void)table.integerField(f);
      }
    }
    (void)table.seek("0000");
    (void)table.skip(-1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte only picks the case below; the bytes after it are the data under test.
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto table = folder() / "t.dbf";
  std::error_code ignored;
  std::filesystem::remove(table, ignored);
  std::filesystem::remove(Table::indexPathFor(table), ignored);
  switch (data[0] % 3) {
    case 0: {  // the input as a table file, with no index
      writeFile(table, input);
      OpenOptions options;
      options.withIndex = false;
      if (auto opened = Table::open(table, options)) walkAll(**opened);
      break;
    }
    case 1: {  // a sound table with the input as its index file
      {
        // The inner block closes this handle before the index file is overwritten.
        auto made =
            Table::create(table, {{"TI", FieldType::Character, 4}, {"CA", FieldType::Numeric, 3}},
                          {{"TI_TAG", "TI", ".NOT. DELETED()"}, {"C_TAG", "TI", "CA = 16"}});
        if (!made) std::abort();
        // i * 7 % 5 runs 0, 2, 4, 1, 3, so the keys 1000 to 1004 arrive out of order. Odd i stores
        // 16, so two of the five records match C_TAG's filter.
        for (int i = 0; i < 5; ++i) {
          (*made)->blank();
          (void)(*made)->setCharacter(0, std::to_string(1000 + i * 7 % 5));
          (void)(*made)->setInteger(1, i % 2 ? 16 : 1);
          if (!(*made)->append()) std::abort();
        }
      }
      writeFile(Table::indexPathFor(table), input);
      OpenOptions readOnly;
      readOnly.readOnly = true;
      // Read-only goes first, because the read-write open may replace the damaged index.
      if (auto opened = Table::open(table, readOnly)) walkAll(**opened);
      if (auto opened = Table::open(table)) walkAll(**opened);  // read-write: may rebuild
      break;
    }
    default: {  // the input as a filter
      auto layout = makeLayout({{"TI", FieldType::Character, 4}, {"CA", FieldType::Numeric, 3}});
      // Both samples are whole records of 1 + 4 + 3 bytes: deletion mark, TI, CA. The second is
      // marked deleted, with a blank TI and a CA that is not a number.
      if (auto filter = FilterExpression::parse(input, *layout)) {
        (void)filter->test(" ABCD 16");
        (void)filter->test("*    ***");
      }
      break;
    }
  }
  return 0;
}
