// The sysop's audit run over the books a test leaves behind, for tests that
// require those books to be right.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bank/audit.h"
#include "host/host.h"
#include "testing/test_platform.h"

namespace tolvar::testing {

// The audit of the bank in `directory` (TOLVAR.DAT, TOLVACON.FIG, TOLVAR.LOG)
// and the older logs named, as `tolvar --audit` runs it.
inline AuditResult AuditBooks(const std::string& directory,
                              const std::vector<std::string>& older_logs = {}) {
  TestPlatform tp;
  Host host(tp.platform);
  Bank bank;
  bank.directory = directory;
  return RunAudit(host, bank, AuditRequest{older_logs, std::nullopt});
}

// Each finding as "kind account record log:line value second", one a line,
// for a failure message.
inline std::string DescribeFindings(const AuditResult& result) {
  std::string text;
  for (const AuditFinding& finding : result.findings) {
    text += "kind " + std::to_string(static_cast<int>(finding.kind)) + " \"" + finding.account +
            "\" record " + std::to_string(finding.record) + " at " +
            std::to_string(finding.place.log) + ":" + std::to_string(finding.place.line) + " " +
            std::to_string(finding.value) + " " + std::to_string(finding.second) + "\n";
  }
  return text;
}

}  // namespace tolvar::testing
