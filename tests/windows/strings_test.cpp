// The labels from the string table of the program's own module, in the language that Wine's
// locale selects (LANG, set per test run): the bytes are the system code page's (932, 949).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "ResourceStrings.h"

namespace {

struct Labels {
  const char* language;  // the test run's QUAVIX_LABEL_LANGUAGE
  const char* title;
  const char* copyright;
  const char* sequence;
};

const Labels kLabels[] = {
    {"en", "Title", "Copyright", "Sequence"},
    {"ja", "\xC0\xB2\xC4\xD9", "\xBA\xCB\xDF\xB0\xD7\xB2\xC4", "\xBC\xB0\xB9\xDD\xBD"},
    {"ko", "\xB0\xEE\xB8\xED", "\xC0\xFA\xC0\xDB\xB1\xC7", "\xBD\xC3\xC4\xF6\xBD\xBA"},
};

TEST(ResourceStrings, LabelsInTheLanguageOfTheLocale) {
  const char* wanted = std::getenv("QUAVIX_LABEL_LANGUAGE");
  if (!wanted) GTEST_SKIP() << "run by ctest with QUAVIX_LABEL_LANGUAGE and LANG set";
  const Labels* labels = nullptr;
  for (const Labels& l : kLabels) {
    if (std::string(l.language) == wanted) labels = &l;
  }
  ASSERT_NE(labels, nullptr) << wanted;
  platform::ResourceStrings strings;
  EXPECT_EQ(strings.load(2072), labels->title) << "code page " << GetACP();
  EXPECT_EQ(strings.load(2079), labels->copyright);
  EXPECT_EQ(strings.load(2080), labels->sequence);
  EXPECT_EQ(strings.load(2073), "");
}

}  // namespace
