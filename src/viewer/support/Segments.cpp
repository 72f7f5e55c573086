#include "viewer/support/Segments.h"

#include <algorithm>

namespace Viewer {

SegmentRecord::List SegmentRecord::mergeSegments(const List& segments) {
    List merged;
    if (segments.empty()) return merged;
    auto current = std::make_shared<SegmentRecord>(segments.front()->start(), segments.front()->end());
    double previousEnd = segments.front()->end();
    for (const auto& segment : segments) {
        if (segment->start() - previousEnd > kMergeGapSeconds) {
            merged.push_back(current);
            current = std::make_shared<SegmentRecord>(segment->start(), segment->end());
        }
        current->setEnd(segment->end());
        previousEnd = segment->end();
    }
    merged.push_back(current);
    return merged;
}

SegmentRecord::List SegmentRecord::orderSegments(const List& segments) {
    List ordered = segments;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a->start() < b->start(); });
    return ordered;
}

std::shared_ptr<SegmentRecord> SegmentRecord::segmentForTime(double time, const List& segments) {
    for (const auto& segment : segments)
        if (segment->end() >= time) return segment;
    return nullptr;
}

int getPair(const QString& text, const QString& separator, QString& first, QString& second) {
    const qsizetype at = separator.isEmpty() ? -1 : text.indexOf(separator, 0, Qt::CaseSensitive);
    if (at < 0) return -1;
    if (at == 0) return -2;
    if (at + separator.size() == text.size()) return -3;
    first = text.left(at).trimmed();
    second = text.mid(at + separator.size()).trimmed();
    return 0;
}

}  // namespace Viewer
