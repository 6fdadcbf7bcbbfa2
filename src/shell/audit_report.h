// The audit's report for a person, and the one-line words of each finding
// and note; the checks themselves are bank/audit.h.
#pragma once

#include <string>

#include "bank/audit.h"

namespace tolvar {

// "TOLVAR.LOG.1:12", the log named as it was given.
std::string PlaceText(const AuditResult& result, const LogPlace& place);

// One line, without its line end: where, which account, what is wrong.
std::string FindingLine(const AuditResult& result, const AuditFinding& finding);
std::string NoteLine(const AuditResult& result, const AuditNote& note);

// The whole report: the period, the sums beside each other, the limits, the
// last 30 days as a bar chart, the ten largest balances, the endings, then
// the notes and the findings. Every line fits 80 columns but a cause or a
// finding that names long paths.
std::string FormatAuditReport(const AuditResult& result);

// The findings alone, one a line (for cron mail: nothing when the books are right).
std::string FormatAuditFindings(const AuditResult& result);

}  // namespace tolvar
