// What Conv and MaxPool share: the window attributes with their accessors,
// the checks on them and the output extent of every spatial axis. Each
// operator keeps the fields itself, in its own order, and derives from the
// base directly; this works on references to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../../core/tensor"
#include "../baseOperator"
#include "window_geometry.h"

namespace vetra {

struct windowAttributes {
    std::string& autoPad;
    std::vector<int>& dilations;
    std::vector<int>& kernelShape;
    std::vector<int>& pads;
    std::vector<int>& strides;

    std::vector<int>* listOf(OPATTR attribute) const {
        switch (attribute) {
            case vetra::dilations: return &dilations;
            case kernel_shape: return &kernelShape;
            case vetra::pads: return &pads;
            case vetra::strides: return &strides;
            default: return nullptr;
        }
    }

    bool get(OPATTR attribute, std::string& value) const {
        if (attribute != auto_pad) return false;
        value = autoPad;
        return true;
    }
    bool set(OPATTR attribute, const std::string& value) const {
        if (attribute != auto_pad) return false;
        autoPad = value;
        return true;
    }
    bool get(OPATTR attribute, std::vector<int>& value) const {
        const std::vector<int>* field = listOf(attribute);
        if (field == nullptr) return false;
        value = *field;
        return true;
    }
    bool set(OPATTR attribute, const std::vector<int>& value) const {
        std::vector<int>* field = listOf(attribute);
        if (field == nullptr) return false;
        *field = value;
        return true;
    }
};

enum rankVerdict { rankFits, rankAboveMaximum, rankWithoutSpatialAxis };

// The messages and checks, each message with the operator's name in front.
template <typename To>
class windowedOperator {
public:
    windowedOperator(std::string name, windowAttributes attributes) : _name(name), _a(attributes) {}

    void error(const std::string& text) const { reportError(_name + text); }
    void warn(const std::string& text) const { reportWarning(_name + text); }
    tensor<To> fail(const std::string& text) const {
        error(text);
        return NULL_TENSOR<To>();
    }

    // Records the input's last axis, then checks its rank. Above the maximum
    // the operator hands its input back; that is its own part.
    rankVerdict checkRank(size_t rank, uint64_t maxRank, uint64_t& lastAxis) const {
        lastAxis = rank - 1;
        if (rank > maxRank) {
            error(": input with rank more than 4 is not supported.");
            return rankAboveMaximum;
        }
        // Ranks 1 and 2 have no spatial axis to slide a window along.
        if (rank < 3) {
            error(": input with rank less than 3 is not supported.");
            return rankWithoutSpatialAxis;
        }
        return rankFits;
    }

    bool kernelFitsRank(size_t rank) const {
        if (_a.kernelShape.size() <= rank) return true;
        error(": invalid kernel rank (higher than input tensor).");
        return false;
    }

    // Conv refuses an auto_pad it does not know, between the dilations and
    // the pads; MaxPool takes any.
    bool valuesFit(bool autoPadMustBeKnown) const {
        if (anyBelow(_a.kernelShape, 1)) return refuse(": atribute kernel_shape has zero/negative elements.");
        if (anyBelow(_a.dilations, 1)) return refuse(": atribute dilation has zero/negative elements.");
        if (autoPadMustBeKnown && _a.autoPad != "NOTSET" && _a.autoPad != "VALID" && _a.autoPad != "SAME_UPPER" &&
            _a.autoPad != "SAME_LOWER")
            return refuse(": auto_pad must be either \"NOTSET\", \"SAME_UPPER\", \"SAME_LOWER\" or \"VALID\".\n");
        if (anyBelow(_a.pads, 0)) return refuse(": atribute pads has negative elements.");
        if (anyBelow(_a.strides, 1)) return refuse(": atribute strides has zero/negative elements.");
        return true;
    }

    void dropMisshapenPads(size_t rank) const {
        if (!_a.pads.empty() && _a.pads.size() != rank - 2 && _a.pads.size() != 2 * (rank - 2)) {
            warn(": incorrect pads format. pads are ignored.");
            _a.pads.clear();
        }
    }

    // The output extent of every spatial axis: the "SAME_*" rule, or
    // explicitExtent(axis) with the pads as given.
    template <typename ExplicitExtent>
    bool spatialExtentsFit(windowGeometry& g, size_t rank, ExplicitExtent explicitExtent) const {
        const windowPadding padding = windowPaddingOf(_a.autoPad);
        for (size_t a = 2; a < rank; ++a) {
            const windowStatus status =
                padding == padExplicit ? explicitExtent(int(a)) : samePadding(g, int(a), padding == padSameLower);
            if (status == windowLargerThanInput)
                return refuse(": dilated kernel is larger than the padded input on axis " + std::to_string(a) + ".");
            if (status == windowOutOfRange)
                return refuse(": padded extent of axis " + std::to_string(a) + " is beyond the supported range.");
        }
        if (!outputCountFits(g)) return refuse(": output of 2^31 or more elements is not supported.");
        return true;
    }

    // Every element is written exactly once by the caller, so no zero fill;
    // a failed allocation has been reported by the tensor itself.
    static tensor<To> outputOf(const windowGeometry& g, size_t rank, const std::string& name) {
        tensor<To> Y(std::vector<size_t>(g.out, g.out + rank), name, INIT_NONE);
        if (Y.data() == nullptr) return NULL_TENSOR<To>();
        return Y;
    }

    // error, for the checks that answer whether to go on.
    bool refuse(const std::string& text) const {
        error(text);
        return false;
    }

private:
    static bool anyBelow(const std::vector<int>& values, int least) {
        for (int v : values)
            if (v < least) return true;
        return false;
    }

    std::string _name;
    windowAttributes _a;
};

}  // namespace vetra
