// brelo._brelo: the classifier, brelo::prepare and brelo-classify's work on
// one picture, for Python. The calls release the GIL while they compute, and
// nothing here writes to the process's streams: a failure is an exception
// with the library's sentence.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "brelo/classifier.h"
#include "brelo/prepare.h"
#include "classify_options.h"
#include "decode_budget.h"
#include "image_classification.h"
#include "prep_options.h"

namespace py = pybind11;

namespace {

constexpr py::ssize_t side = 256, channels = 3, classes = 3;

struct pictureOptions {
    prep::fitMode fit = prep::fitMode::stretch;
    prep::valueScale scale = prep::valueScale::signedUnit;
    prep::rgbColour background;
};

// brelo-prep's --fit, --scale and --background, with its words.
pictureOptions pictureOptionsOf(const std::string& fit, const std::string& scale, const std::string& background) {
    pictureOptions options;
    if (fit == "crop")
        options.fit = prep::fitMode::crop;
    else if (fit != "stretch")
        throw py::value_error("fit takes stretch or crop, not '" + fit + "'");
    if (!prep::parseValueScale(scale, options.scale))
        throw py::value_error("scale takes -1..1, 0..1 or 0..255, not '" + scale + "'");
    if (!prep::parseColour(background, options.background))
        throw py::value_error("background takes six hexadecimal digits (such as ffffff), white or black, not '" +
                              background + "'");
    return options;
}

brelo::prepareOptions prepareOptionsOf(const pictureOptions& options) {
    brelo::prepareOptions prepared;
    prepared.fit = options.fit == prep::fitMode::crop ? brelo::fitMode::crop : brelo::fitMode::stretch;
    prepared.scale = options.scale == prep::valueScale::unit   ? brelo::valueScale::unit
                     : options.scale == prep::valueScale::byte ? brelo::valueScale::byte
                                                               : brelo::valueScale::signedUnit;
    prepared.background[0] = options.background.red;
    prepared.background[1] = options.background.green;
    prepared.background[2] = options.background.blue;
    return prepared;
}

brelo::sumArithmetic arithmeticOf(const std::string& name) {
    if (name == "exact") return brelo::sumArithmetic::exact;
    if (name == "fused") return brelo::sumArithmetic::fused;
    throw py::value_error("arithmetic takes exact or fused, not '" + name + "'");
}

// What every picture classified in this process shares, as in brelo-classify.
classify::decodeBudget& processDecodeBudget() {
    static classify::decodeBudget budget(prep::imageLimits().maxWholePictureBytes);
    return budget;
}

std::string shapeText(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i)
        text += (i ? ", " : "") + std::to_string(array.shape(i)) + (array.ndim() == 1 ? "," : "");
    return text + ")";
}

// The pictures the array holds: (256, 256, 3) is one, (N, 256, 256, 3) N.
py::ssize_t pictureCount(const py::array& array) {
    const bool floats = array.dtype().is(py::dtype::of<float>());
    const bool contiguous = (array.flags() & py::array::c_style) != 0;
    const py::ssize_t first = array.ndim() - 3;
    bool picture = first == 0 || first == 1;
    for (py::ssize_t i = 0; picture && i < 3; ++i) picture = array.shape(first + i) == (i < 2 ? side : channels);
    if (!floats || !contiguous || !picture)
        throw py::value_error(
            "classify takes a C-contiguous float32 array of shape (256, 256, 3) or (N, 256, 256, 3), "
            "not a " +
            std::string(contiguous ? "" : "non-contiguous ") + std::string(py::str(array.dtype())) +
            " array of shape " + shapeText(array));
    return first == 0 ? 1 : array.shape(0);
}

void raise(const brelo::classification& failed, const std::string& where) {
    const std::string sentence = where + failed.error;
    switch (failed.status) {
        case brelo::classifyStatus::outOfMemory: throw std::bad_alloc();
        case brelo::classifyStatus::notANumber:
        case brelo::classifyStatus::badInput: throw py::value_error(sentence);
        default: throw std::runtime_error(sentence);
    }
}

py::array_t<float> probabilitiesArray(const std::array<float, 3>& p) {
    py::array_t<float> out(classes);
    std::memcpy(out.mutable_data(), p.data(), sizeof p);
    return out;
}

class pythonClassifier {
public:
    pythonClassifier(const std::optional<std::string>& model, int threads, const std::string& arithmetic)
        : _arithmetic(arithmetic) {
        brelo::classifierOptions options;
        options.threads = threads;
        options.arithmetic = arithmeticOf(arithmetic);
        options.model = model.value_or("");
        // Only the probabilities leave a call.
        options.keepEveryOutput = false;
        py::gil_scoped_release free;
        _network.emplace(options);
    }

    const std::string& arithmetic() const { return _arithmetic; }

    // Reads the caller's array where it is; shape (3,) or (N, 3) back. The
    // caller's buffer stays referenced by pictures while the GIL is free.
    py::array_t<float> classify(const py::object& given) {
        // Anything else is described as numpy would take it, and refused.
        const py::array pictures = py::array::ensure(given);
        if (!pictures)
            throw py::value_error("classify takes a float32 array, not a " +
                                  std::string(py::str(given.get_type().attr("__name__"))));
        const py::ssize_t count = pictureCount(pictures);
        const bool batch = pictures.ndim() == 4;
        py::array_t<float> out = batch ? py::array_t<float>({count, classes}) : py::array_t<float>(classes);
        const float* in = static_cast<const float*>(pictures.data());
        float* probabilities = out.mutable_data();
        brelo::classification failed;
        py::ssize_t failedAt = -1;
        {
            py::gil_scoped_release free;
            std::lock_guard<std::mutex> one(_inUse);
            for (py::ssize_t i = 0; i < count && failedAt < 0; ++i) {
                brelo::classification c =
                    _network->classify(in + i * brelo::classifier::inputLength, brelo::classifier::inputLength);
                if (c.ok())
                    std::memcpy(probabilities + i * classes, c.probabilities.data(), sizeof c.probabilities);
                else
                    failed = std::move(c), failedAt = i;
            }
        }
        if (failedAt >= 0) raise(failed, batch ? "picture " + std::to_string(failedAt) + " of the batch: " : "");
        return out;
    }

    // brelo-classify's work on one file: (probabilities, None) or (None, its error sentence).
    py::tuple classifyFile(const std::string& path, const std::string& fit, const std::string& scale,
                           const std::string& background) {
        const pictureOptions options = pictureOptionsOf(fit, scale, background);
        classify::imageResult result;
        {
            py::gil_scoped_release free;
            std::lock_guard<std::mutex> one(_inUse);
            result = classify::classifyImage(*_network, path, options.fit, options.scale, options.background, {},
                                             &processDecodeBudget());
        }
        if (!result.ok) return py::make_tuple(py::none(), result.error());
        return py::make_tuple(probabilitiesArray(result.probabilities), py::none());
    }

private:
    std::string _arithmetic;
    std::optional<brelo::classifier> _network;
    std::mutex _inUse;  // one call at a time, whichever thread makes it
};

py::array_t<float> preparedArray(brelo::preparedImage&& image, PyObject* imageError) {
    if (!image.ok()) {
        PyErr_SetString(imageError, image.error.c_str());
        throw py::error_already_set();
    }
    auto* values = new std::vector<float>(std::move(image.values));
    py::capsule owner(values, [](void* v) { delete static_cast<std::vector<float>*>(v); });
    return py::array_t<float>({side, side, channels}, values->data(), owner);
}

}  // namespace

PYBIND11_MODULE(_brelo, m) {
    m.doc() = "brelo's classifier and picture conversion (use the brelo package)";
    // The module's attribute keeps the type alive.
    PyObject* imageError = py::exception<brelo::preparedImage>(m, "ImageError").ptr();

    py::class_<pythonClassifier>(m, "Classifier")
        .def(py::init<const std::optional<std::string>&, int, const std::string&>(), py::arg("model") = py::none(),
             py::arg("threads") = 1, py::arg("arithmetic") = "exact")
        .def_property_readonly("arithmetic", &pythonClassifier::arithmetic)
        .def("classify", &pythonClassifier::classify, py::arg("pictures"))
        .def("_classify_file", &pythonClassifier::classifyFile, py::arg("path"), py::arg("fit") = "stretch",
             py::arg("scale") = "-1..1", py::arg("background") = "white");

    m.def(
        "_check_options",
        [](const std::string& fit, const std::string& scale, const std::string& background) {
            pictureOptionsOf(fit, scale, background);
        },
        py::arg("fit"), py::arg("scale"), py::arg("background"));
    m.def(
        "_check_streams",
        [](const std::vector<std::string>& paths) {
            std::string error;
            if (!classify::streamsNamedOnce(paths, error)) throw py::value_error(error);
        },
        py::arg("paths"));
    m.def(
        "_model_problems",
        [](const std::string& path) {
            py::gil_scoped_release free;
            return brelo::modelProblems(path);
        },
        py::arg("path"));
    m.def(
        "_prepare_path",
        [imageError](const std::string& path, const std::string& fit, const std::string& scale,
                     const std::string& background) {
            const brelo::prepareOptions options = prepareOptionsOf(pictureOptionsOf(fit, scale, background));
            brelo::preparedImage image;
            {
                py::gil_scoped_release free;
                image = brelo::prepare(path, options);
            }
            return preparedArray(std::move(image), imageError);
        },
        py::arg("path"), py::arg("fit"), py::arg("scale"), py::arg("background"));
    m.def(
        "_prepare_bytes",
        [imageError](const py::buffer& bytes, const std::string& fit, const std::string& scale,
                     const std::string& background) {
            const brelo::prepareOptions options = prepareOptionsOf(pictureOptionsOf(fit, scale, background));
            const py::buffer_info info = bytes.request();
            brelo::preparedImage image;
            {
                py::gil_scoped_release free;
                image = brelo::prepare(static_cast<const unsigned char*>(info.ptr), size_t(info.size * info.itemsize),
                                       options);
            }
            return preparedArray(std::move(image), imageError);
        },
        py::arg("bytes"), py::arg("fit"), py::arg("scale"), py::arg("background"));
}
