// The alert settings of the selected servers: which kinds of events raise alerts, the pattern
// out-of-date days, and the alert templates. State and server calls apart from the widgets.
#pragma once

#include <QString>

#include <array>
#include <vector>

#include "console/alerts/alert_commands.h"

namespace vg::console {

// One alert category as the view shows it.
struct AlertCategory {
  DWORD bit;     // NotifyMessageType bit
  int check;     // check box id
  int button;    // its "Configure Message" button
  UINT legend;   // the legend string of the template dialog
  int help;      // the template dialog's help topic
  bool spyware;  // a spyware row (only with a Windows server of the current version)
};
extern const std::array<AlertCategory, 8> kAlertCategories;

// Bits of the mask that no control shows; they go back as read.
inline constexpr DWORD kKeptCategoryBits = 32 | 64 | 128;
inline constexpr DWORD kSpywareCategoryBits = 512 | 1024;
inline constexpr DWORD kMinPatternDays = 7;
inline constexpr DWORD kMaxPatternDays = 30;
// The template value of the outbreak alert's message (no legend).
inline constexpr DWORD kOutbreakMessage = 374;
// A template's longest text in characters (and in ANSI bytes).
inline constexpr int kTemplateChars = 511;

DWORD clampPatternDays(DWORD days);
// The legend string and help topic of a template (the outbreak message and unknown values: no
// legend; help 374 for the outbreak message, 54 otherwise).
UINT legendOfTemplate(DWORD bit);
int helpOfTemplate(DWORD bit);

class AlertSettingsPresenter {
 public:
  // Reads the first server's mask and days (none selected: defaults). A failed read leaves the
  // defaults and readFailed() true until a later reload succeeds.
  void reload(std::vector<structServerName> servers, bool spywareAvailable);
  const std::vector<structServerName>& servers() const { return m_servers; }
  bool spywareAvailable() const { return m_spyware; }
  bool readFailed() const { return m_readResult != 0; }
  DWORD readResult() const { return m_readResult; }
  DWORD mask() const { return m_mask; }
  DWORD virusDays() const { return m_virusDays; }
  DWORD spywareDays() const { return m_spywareDays; }

  // The mask to write: the ticked category bits, the kept bits as read, and the spyware bits
  // only when the spyware rows are available.
  DWORD maskToWrite(DWORD tickedBits) const;
  // Writes the mask and the days to every selected server, each write whatever the previous one
  // did; one error box for the last failure. True when every write worked.
  bool apply(DWORD tickedBits, DWORD virusDays, DWORD spywareDays);

  // A template of the first server (empty when the read failed), cut to 511 ANSI bytes.
  QString readTemplate(DWORD bit) const;
  // Writes a template to every selected server (the error box on failure); the result.
  DWORD writeTemplate(DWORD bit, const QString& text) const;

 private:
  std::vector<structServerName> m_servers;
  bool m_spyware = false;
  DWORD m_mask = 0;
  DWORD m_virusDays = kMinPatternDays;
  DWORD m_spywareDays = kMinPatternDays;
  DWORD m_readResult = 0;
};

// Text cut to `bytes` ANSI bytes on a character boundary.
QString cutToAnsiBytes(const QString& text, int bytes);

}  // namespace vg::console
