// Rewrites the mail record N times, alternating two complete forms whose every field ends in the
// form's letter (the settings test reads it meanwhile from another process).
#include <cstdlib>
#include <string>

#include "notify/notification.h"
#include "notify/tests/record_fields.h"

int main(int argc, char** argv) {
  using namespace vg::notify;
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  for (int i = 0; i < count; ++i) {
    const std::u16string form(1, i % 2 == 0 ? u'A' : u'B');
    NotifyMailConfig mail{};
    testing::setField(mail.szServer, u"server-" + form);
    testing::setField(mail.szSubject, u"subject-" + form);
    testing::setField(mail.szFrom, u"from-" + form);
    testing::setMultiString(mail.szTo, {u"to-" + form});
    if (SetNotifyConfig(kConfigMail, &mail) != 0) return 1;
  }
  return 0;
}
