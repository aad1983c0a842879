#include "base/lines.hpp"

namespace base {

std::optional<LineSplitter::Line> LineSplitter::next() {
  if (const auto end = pending_.find('\n', scanned_); end != std::string::npos) {
    Line line{pending_.substr(0, end), skipping_ || end > limit_};
    pending_.erase(0, end + 1);
    scanned_ = 0;
    if (line.oversized) line.text.clear();
    skipping_ = false;
    return line;
  }
  scanned_ = pending_.size();
  // An over-long line is dropped as it comes, so that memory stays within the limit.
  if (pending_.size() > limit_) {
    skipping_ = true;
    pending_.clear();
    scanned_ = 0;
  }
  return std::nullopt;
}

std::optional<LineSplitter::Line> LineSplitter::rest() {
  if (auto line = next()) return line;
  if (pending_.empty() && !skipping_) return std::nullopt;
  Line line{std::move(pending_), skipping_};
  if (skipping_) line.text.clear();
  pending_.clear();
  scanned_ = 0;
  skipping_ = false;
  return line;
}

}  // namespace base
