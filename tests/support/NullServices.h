// GUI services that do nothing but count: for benchmarks and fuzzing, where a recording log would cost
// more than the work measured.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "archive/Transform.h"
#include "archive/Walk.h"

namespace qm::testing {

class NullServices final : public TreeSink, public ListSink, public MessageBoxService {
public:
    void RemoveAllNodes() override { nodes = 0; }
    NodeId AddNode(NodeId, std::string_view, std::int32_t) override { return nodes++; }
    void ExpandNode(NodeId) override {}
    void DeleteAllRows() override {}
    int ShowMessage(std::string_view, std::string_view, std::uint32_t) override {
        ++messages;
        return IDOK;
    }
    WalkServices Bundle() { return WalkServices{*this, *this, *this}; }

    NodeId nodes = 0;
    int messages = 0;
};

/// A transform that leaves every byte as it is, so that a fuzzer or a test can shape records directly.
class IdentityTransform final : public RecordTransform {
public:
    void Decode(std::span<std::uint8_t>, std::int32_t) const override {}
    void Encode(std::span<std::uint8_t>, std::int32_t) const override {}
    std::string Describe() const override { return "identity"; }
};

}  // namespace qm::testing
