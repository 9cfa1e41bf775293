// calicenter._calicenter: the measuring library, the module through the host
// stand-in and one frame of a batch, for the Python package around it. Every
// result leaves as the JSON text the command line prints, made by the same
// functions (tools/common), so that the Python objects hold what cali-center
// reports and a key added there reaches Python unchanged.

#include "common/batch/batch_frame.h"
#include "common/batch/batch_summary.h"
#include "common/batch/frame_files.h"
#include "common/input/lens_file.h"
#include "common/input/region_record.h"
#include "common/measure/frame_measure.h"
#include "common/measure/measure_report.h"
#include "common/report/json_text.h"
#include "common/report/run_report.h"
#include "common/run/module_run.h"
#include "measure/circle_measure.h"
#include "module_loader.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <QImage>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace py = pybind11;

namespace {

using namespace calicenter;

std::string shapeText(const py::array& a) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) {
        text += (i ? ", " : "") + std::to_string(a.shape(i));
    }
    return text + (a.ndim() == 1 ? ",)" : ")");
}

// A frame as OpenCV sees it, over a NumPy array: the array's own pixels when
// its rows are evenly spaced and each row's pixels and channels packed, as
// for a crop; a packed copy otherwise (negative or gapped strides), which
// cv::Mat cannot describe. `keep` holds whichever array the frame points
// into, for as long as the frame is used.
cv::Mat frameFromArray(const py::handle& object, py::object& keep) {
    if (!py::isinstance<py::array>(object)) {
        throw py::type_error("image must be a numpy.ndarray (as cv2.imread returns), not " +
                             std::string(py::str(object.get_type().attr("__name__"))));
    }
    py::array a = py::reinterpret_borrow<py::array>(object);
    int depth = -1;
    if (py::isinstance<py::array_t<std::uint8_t>>(a)) {
        depth = CV_8U;
    } else if (py::isinstance<py::array_t<std::uint16_t>>(a)) {
        depth = CV_16U;
    } else if (py::isinstance<py::array_t<float>>(a)) {
        depth = CV_32F;
    }
    if (depth < 0) {
        throw py::type_error("image dtype " + std::string(py::str(a.dtype())) +
                             " is not supported: uint8, uint16 or float32 in the machine's byte order");
    }
    const bool planeOnly = a.ndim() == 2;
    if (!(planeOnly || a.ndim() == 3)) {
        throw py::value_error("image shape " + shapeText(a) +
                              " is not a frame: (height, width) or (height, width, channels)");
    }
    const int channels = planeOnly ? 1 : static_cast<int>(a.shape(2));
    if (channels != 1 && channels != 3 && channels != 4) {
        throw py::value_error("image shape " + shapeText(a) + " has " + std::to_string(channels) +
                              " channels: 1, 3 or 4 are measured");
    }
    if (a.shape(0) == 0 || a.shape(1) == 0) {
        throw py::value_error("image shape " + shapeText(a) + " is empty");
    }
    if (a.shape(0) > INT32_MAX || a.shape(1) > INT32_MAX) {
        throw py::value_error("image shape " + shapeText(a) + " is larger than OpenCV's frames");
    }
    const auto item = static_cast<py::ssize_t>(a.itemsize());
    const bool packedRow = (planeOnly || a.strides(2) == item || channels == 1) && a.strides(1) == channels * item;
    const bool evenRows = a.strides(0) >= a.shape(1) * channels * item && a.strides(0) % item == 0;
    if (!packedRow || !evenRows) {
        a = py::module_::import("numpy").attr("ascontiguousarray")(a);
    }
    keep = a;
    return cv::Mat(static_cast<int>(a.shape(0)), static_cast<int>(a.shape(1)), CV_MAKETYPE(depth, channels),
                   const_cast<void*>(a.data()), static_cast<size_t>(a.strides(0)));
}

std::string text(const QByteArray& bytes) { return bytes.toStdString(); }

// cali-center's refusal, named for Python's argument rather than the
// command line's option ("--circle: ..." becomes "circle: ...").
[[noreturn]] void refuseAs(const char* argument, QString error) {
    const QString option = QStringLiteral("--") + QLatin1String(argument);
    if (error.startsWith(option)) {
        error = QLatin1String(argument) + error.mid(option.size());
    }
    throw py::value_error(error.toStdString());
}

// The mark as cali-center's --circle takes it: its text parsed by the same
// parser, so that the same values are refused with the same words and the
// rest reach the module as the same floats.
RoiInput markRecord(double x, double y, double radius) {
    const QString circle = QStringLiteral("%1,%2,%3")
                               .arg(QString::number(x, 'g', 17), QString::number(y, 'g', 17),
                                    QString::number(radius, 'g', 17));
    QString error;
    const std::optional<RoiInput> roi = parseCircle(circle, error);
    if (!roi) {
        refuseAs("circle", error);
    }
    return *roi;
}

// The lens calibration file as cali-center's --lens reads it, refused with
// its words.
std::optional<measure::Lens> lensFromFile(const std::optional<std::string>& lensPath) {
    if (!lensPath) {
        return std::nullopt;
    }
    QString error;
    std::optional<measure::Lens> lens = readLensFile(QString::fromStdString(*lensPath), error);
    if (!lens) {
        refuseAs("lens", error);
    }
    return lens;
}

// The lens checked against the frame as well, as one frame's --lens is.
measure::RefineOptions refineOptions(const std::optional<std::string>& lensPath, const cv::Mat& frame) {
    measure::RefineOptions options;
    options.lens = lensFromFile(lensPath);
    if (options.lens) {
        const std::string problem = measure::lensProblem(*options.lens, frame.size());
        if (!problem.empty()) {
            refuseAs("lens", QStringLiteral("--lens %1: %2")
                                 .arg(QString::fromStdString(*lensPath), QString::fromStdString(problem)));
        }
    }
    return options;
}

// As --shape reads its value, and refused with its words.
measure::OutlineShape outlineFrom(const std::string& shape) {
    const std::optional<measure::OutlineShape> outline = outlineFromName(QString::fromStdString(shape));
    if (!outline) {
        refuseAs("shape", QStringLiteral("--shape takes auto, circle or ellipse, got \"%1\"")
                              .arg(QString::fromStdString(shape)));
    }
    return *outline;
}

// What a batch's options would refuse, raised before any frame is sent:
// the shape's name and the lens file (its size is checked against each frame).
void checkBatchOptions(const std::optional<std::string>& lens, const std::string& shape) {
    outlineFrom(shape);
    lensFromFile(lens);
}

// found, and the refined circle's JSON object or the reason nothing was found.
// The mark goes the way of --circle --refine: into the region record, then
// measured by the same glue.
std::pair<bool, std::string> refine(const py::handle& image, double x, double y, double radius,
                                    const std::optional<std::string>& lens, const std::string& shape) {
    py::object keep;
    const cv::Mat frame = frameFromArray(image, keep);
    const RoiInput roi = markRecord(x, y, radius);
    const measure::RefineOptions options = refineOptions(lens, frame);
    Measured measured;
    measured.options.outline = outlineFrom(shape);
    {
        py::gil_scoped_release unlocked;
        refineMark(frame, roi, measured, options);
    }
    if (!measured.refined.found) {
        return {false, measured.refined.reason};
    }
    return {true, text(jsonValue(refinedJson(measured.refined)))};
}

std::string find(const py::handle& image) {
    py::object keep;
    const cv::Mat frame = frameFromArray(image, keep);
    std::vector<measure::CircleProposal> found;
    {
        py::gil_scoped_release unlocked;
        found = measure::findCircles(frame);
    }
    return text(jsonValue(foundJson(found)));
}

py::object imageArray(const QImage& picture) {
    if (picture.isNull()) {
        return py::none();
    }
    // Blue, green, red, as cv2 holds colour.
    const QImage bgr = picture.convertToFormat(QImage::Format_BGR888);
    py::array_t<std::uint8_t> out({bgr.height(), bgr.width(), 3});
    for (int row = 0; row < bgr.height(); ++row) {
        std::memcpy(out.mutable_data(row), bgr.constScanLine(row), static_cast<size_t>(bgr.width()) * 3);
    }
    return std::move(out);
}

py::object matArray(const cv::Mat& mat) {
    if (mat.empty()) {
        return py::none();
    }
    // A copy: the template may view a frame the caller owns or frees.
    auto* owned = new cv::Mat(mat.clone());
    py::capsule free(owned, [](void* p) { delete static_cast<cv::Mat*>(p); });
    std::vector<py::ssize_t> shape{owned->rows, owned->cols};
    std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(owned->step[0]),
                                     static_cast<py::ssize_t>(owned->elemSize())};
    if (owned->channels() > 1) {
        shape.push_back(owned->channels());
        strides.push_back(static_cast<py::ssize_t>(owned->elemSize1()));
    }
    py::dtype dtype;
    switch (owned->depth()) {
    case CV_8U: dtype = py::dtype::of<std::uint8_t>(); break;
    case CV_8S: dtype = py::dtype::of<std::int8_t>(); break;
    case CV_16U: dtype = py::dtype::of<std::uint16_t>(); break;
    case CV_16S: dtype = py::dtype::of<std::int16_t>(); break;
    case CV_32S: dtype = py::dtype::of<std::int32_t>(); break;
    case CV_32F: dtype = py::dtype::of<float>(); break;
    case CV_64F: dtype = py::dtype::of<double>(); break;
    default: throw std::runtime_error("the module published a template of a depth NumPy has no dtype for");
    }
    return py::array(dtype, shape, strides, owned->data, free);
}

py::object figuresTuple(const FrameFigures& f) {
    const auto point = [](const std::optional<cv::Point2d>& p) -> py::object {
        return p ? py::object(py::make_tuple(p->x, p->y)) : py::object(py::none());
    };
    return py::make_tuple(static_cast<int>(f.outcome), f.nothingFound, f.index, point(f.center),
                          point(f.refinedCenter), f.refinedRadius ? py::object(py::float_(*f.refinedRadius)) : py::none());
}

FrameFigures figuresFrom(const py::handle& t) {
    const auto tuple = t.cast<py::tuple>();
    const auto point = [](const py::handle& p) -> std::optional<cv::Point2d> {
        if (p.is_none()) {
            return std::nullopt;
        }
        const auto xy = p.cast<std::pair<double, double>>();
        return cv::Point2d(xy.first, xy.second);
    };
    FrameFigures f;
    f.outcome = static_cast<FrameFigures::Outcome>(tuple[0].cast<int>());
    f.nothingFound = tuple[1].cast<bool>();
    f.index = tuple[2].cast<int>();
    f.center = point(tuple[3]);
    f.refinedCenter = point(tuple[4]);
    if (!tuple[5].is_none()) {
        f.refinedRadius = tuple[5].cast<double>();
    }
    return f;
}

// The module loaded once, and algorithm objects for the threads that call
// it: one object runs one frame at a time, so each call takes a free one (or
// makes one) and gives it back.
class Module {
public:
    explicit Module(const std::string& path) : path_(path) {
        if (!loader_.load(QString::fromStdString(path))) {
            throw py::value_error(loader_.errorString().toStdString());
        }
    }
    ~Module() {
        for (IAlgo* algo : idle_) {
            delete algo;
        }
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& path() const { return path_; }

    // The report's JSON object, the centre as the module's floats, the
    // template and the overlay.
    py::tuple run(const py::handle& image, double x, double y, double radius) {
        py::object keep;
        const cv::Mat frame = frameFromArray(image, keep);
        const RoiInput roi = markRecord(x, y, radius);
        RunOutputs outputs;
        std::vector<LogEntry> log;
        QString error;
        bool ran = false;
        {
            py::gil_scoped_release unlocked;
            Lease algo(*this);
            ran = runModule(*algo, frame, roi, false, outputs, log, error);
        }
        if (!ran) {
            throw std::runtime_error(error.toStdString());
        }
        py::object center = py::none();
        if (outputs.ok && outputs.center) {
            // The store holds the centre as a QPointF of the module's floats.
            const py::object f32 = py::module_::import("numpy").attr("float32");
            center = py::make_tuple(f32(static_cast<float>(outputs.center->x())),
                                    f32(static_cast<float>(outputs.center->y())));
        }
        return py::make_tuple(text(reportJson(outputs, log)), center, matArray(outputs.templ),
                              imageArray(outputs.picture));
    }

    // One frame of a batch, read from `path` here, as cali-center's batch
    // runs it: its JSON line and its figures for the summary.
    std::pair<std::string, py::object> frameRecord(int index, const std::string& path,
                                                   std::optional<std::tuple<double, double, double>> mark,
                                                   const std::optional<std::string>& lens, const std::string& shape) {
        BatchPlan plan;
        plan.outline = outlineFrom(shape);
        // As the batch's --lens: a frame of another size has no refined
        // circle, and its line says why.
        plan.refineOptions.lens = lensFromFile(lens);
        if (mark) {
            plan.roi = markRecord(std::get<0>(*mark), std::get<1>(*mark), std::get<2>(*mark));
            plan.refine = true;
        } else {
            plan.find = true;
        }
        const QString file = QString::fromStdString(path);
        BatchFrame frame{index, file, QString(), file, {}, {}};
        FrameResult result;
        {
            py::gil_scoped_release unlocked;
            Lease algo(*this);
            result = runFrame(plan, frame, *algo);
        }
        return {text(result.line), figuresTuple(result.figures)};
    }

private:
    class Lease {
    public:
        explicit Lease(Module& m) : module_(m) {
            {
                std::lock_guard<std::mutex> lock(m.mutex_);
                if (!m.idle_.empty()) {
                    algo_ = m.idle_.back();
                    m.idle_.pop_back();
                }
            }
            if (algo_ == nullptr) {
                algo_ = m.loader_.newInstance(nullptr);
                if (algo_ == nullptr) {
                    throw std::runtime_error("the module could not create its algorithm object");
                }
            }
        }
        ~Lease() {
            std::lock_guard<std::mutex> lock(module_.mutex_);
            module_.idle_.push_back(algo_);
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        IAlgo& operator*() const { return *algo_; }

    private:
        Module& module_;
        IAlgo* algo_ = nullptr;
    };

    std::string path_;
    host::ModuleLoader loader_;
    std::mutex mutex_;
    std::vector<IAlgo*> idle_;
};

// The summary line, from the frames' figures in frame order.
std::string summaryLine(const py::iterable& figures, bool measuring) {
    BatchSummary summary;
    for (const py::handle& f : figures) {
        summary.add(figuresFrom(f));
    }
    return text(QJsonDocument(summary.lineJson(measuring)).toJson(QJsonDocument::Compact));
}

std::vector<std::string> imageFiles(const std::string& folder) {
    std::vector<std::string> files;
    for (const QString& file : imageFilesIn(QString::fromStdString(folder))) {
        files.push_back(file.toStdString());
    }
    return files;
}

// Seconds per refineCircle call on the frame, the C++ call alone, for the
// benchmark's per-call overhead of the binding.
double refineSeconds(const py::handle& image, double x, double y, double radius, int repeats) {
    py::object keep;
    const cv::Mat frame = frameFromArray(image, keep);
    py::gil_scoped_release unlocked;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) {
        measure::refineCircle(frame, measure::CircleMark{x, y, radius});
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / std::max(1, repeats);
}

// Where the frame's pixels are and its row step, to check which arrays are
// measured in place.
std::pair<std::uintptr_t, size_t> frameHeader(const py::handle& image) {
    py::object keep;
    const cv::Mat frame = frameFromArray(image, keep);
    return {reinterpret_cast<std::uintptr_t>(frame.data), frame.step[0]};
}

}  // namespace

PYBIND11_MODULE(_calicenter, m) {
    m.doc() = "The C++ core of calicenter; use the calicenter package, not this module.";
    m.attr("__version__") = CALICENTER_VERSION;
    m.attr("BUILD_MODULE") = CALICENTER_BUILD_MODULE;
    m.attr("INSTALLED_MODULE") = CALICENTER_INSTALLED_MODULE;
    m.def("refine", &refine, py::arg("image"), py::arg("x"), py::arg("y"), py::arg("radius"),
          py::arg("lens") = py::none(), py::arg("shape") = "auto",
          "(found, JSON text of the refined circle or the reason nothing was found)");
    m.def("find", &find, py::arg("image"), "JSON text of the proposals, best first");
    m.def("summary_line", &summaryLine, py::arg("figures"), py::arg("measuring"),
          "The batch's summary line from its frames' figures, in frame order");
    m.def("check_batch_options", &checkBatchOptions, py::arg("lens"), py::arg("shape"),
          "Raises what a batch's lens and shape would be refused with");
    m.def("image_files_in", &imageFiles, py::arg("folder"), "A folder's image files in natural order");
    m.def("refine_seconds", &refineSeconds, py::arg("image"), py::arg("x"), py::arg("y"), py::arg("radius"),
          py::arg("repeats"), "Seconds per C++ refineCircle call, the binding left out");
    m.def("frame_header", &frameHeader, py::arg("image"), "(data address, row step) of the frame measured");
    py::class_<Module>(m, "Module")
        .def(py::init<const std::string&>(), py::arg("path"))
        .def_property_readonly("path", &Module::path)
        .def("run", &Module::run, py::arg("image"), py::arg("x"), py::arg("y"), py::arg("radius"),
             "(JSON text of the report, centre as float32 or None, template or None, overlay or None)")
        .def("frame_record", &Module::frameRecord, py::arg("index"), py::arg("path"), py::arg("mark"),
             py::arg("lens") = py::none(), py::arg("shape") = "auto",
             "(JSON line, figures) of one frame of a batch");
}
