#include "pdf/PdfCanvas.h"

#include "pdf/BlockFileSource.h"
#include "pdf/FlateAppend.h"
#include "pdf/PdfPatchWriter.h"
#include "pdf/Reasons.h"
#include "support/AtomicFile.h"
#include "support/LateRelease.h"
#include "support/Log.h"

#include <QFile>
#include <QSaveFile>

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>

namespace ikm::pdf {

namespace {

// Page boxes beyond these are no real pages (a page is at most 14400 units
// wide, and Acrobat's largest UserUnit is 75000): they would only overflow
// the arithmetic below and every reader's.
constexpr double kMaxCoordinate = 1e7;
constexpr double kMaxUserUnit = 75000;
// The name under which a page whose content does not end cleanly draws it.
constexpr const char* kOwnForm = "/IkmPage";

// Appends `v` with at most `decimals` fraction digits, no trailing zeros and
// no zero before the point.
void appendNum(QByteArray& out, double v, int decimals = 4)
{
    if (!std::isfinite(v)) {
        v = 0;
    }
    // Keeps v * 10^decimals within a long long whatever a caller computed.
    v = std::clamp(v, -1e12, 1e12);
    static constexpr long long kPow[] = {1, 10, 100, 1000, 10000, 100000};
    const long long scale = kPow[decimals];
    long long n = std::llround(v * double(scale));
    // Written in place: drawings and outlines are mostly numbers.
    char text[48];
    char* end = text;
    if (n < 0) {
        *end++ = '-';
        n = -n;
    }
    const long long whole = n / scale;
    long long frac = n % scale;
    // ".5" is as good a number as "0.5" to every reader.
    if (whole != 0 || frac == 0) {
        end = std::to_chars(end, text + sizeof(text), whole).ptr;
    }
    if (frac != 0) {
        int digits = decimals;
        while (frac % 10 == 0) {
            frac /= 10;
            --digits;
        }
        *end++ = '.';
        for (char* at = end + digits; at > end; frac /= 10) {
            *--at = char('0' + frac % 10);
        }
        end += digits;
    }
    out.append(text, end - text);
}

void appendNums(QByteArray& out, std::initializer_list<double> values, int decimals = 4)
{
    for (double v : values) {
        appendNum(out, v, decimals);
        out.append(' ');
    }
}

void appendMatrix(QByteArray& out, const QTransform& t)
{
    appendNums(out, {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()});
    out.append("cm\n");
}

// `t` as appendMatrix writes it. Transforms are multiplied as written, so a
// product written once draws where the factors written one by one drew.
QTransform asWritten(const QTransform& t)
{
    auto r = [](double v) { return std::isfinite(v) ? std::round(v * 1e4) / 1e4 : 0.0; };
    return QTransform(r(t.m11()), r(t.m12()), r(t.m21()), r(t.m22()), r(t.dx()), r(t.dy()));
}

void appendRgb(QByteArray& out, const QColor& c)
{
    appendNums(out, {c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0});
}

// Path operators for `path` with coordinates of `decimals` fraction digits;
// a subpath that ends on its start is closed so strokes join there instead
// of ending in caps.
void appendPath(QByteArray& out, const QPainterPath& path, int decimals = 3)
{
    QPointF start;
    QPointF current;
    bool open = false;
    auto closeIfReturned = [&] {
        if (open && (current - start).manhattanLength() < 1e-6) {
            out.append("h\n");
        }
    };
    const int n = path.elementCount();
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            closeIfReturned();
            appendNums(out, {e.x, e.y}, decimals);
            out.append("m\n");
            start = current = e;
            open = true;
        } else if (e.isLineTo()) {
            appendNums(out, {e.x, e.y}, decimals);
            out.append("l\n");
            current = e;
        } else if (e.isCurveTo() && i + 2 < n) {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            appendNums(out, {e.x, e.y, c2.x, c2.y, end.x, end.y}, decimals);
            out.append("c\n");
            current = end;
            i += 2;
        }
    }
    closeIfReturned();
}

QPDFObjectHandle rgbArray(const QColor& c)
{
    auto a = QPDFObjectHandle::newArray();
    a.appendItem(QPDFObjectHandle::newReal(c.red() / 255.0, 4, true));
    a.appendItem(QPDFObjectHandle::newReal(c.green() / 255.0, 4, true));
    a.appendItem(QPDFObjectHandle::newReal(c.blue() / 255.0, 4, true));
    return a;
}

QPDFObjectHandle rectArray(const QRectF& r)
{
    return QPDFObjectHandle::newArray(
        QPDFObjectHandle::Rectangle(r.left(), r.top(), r.right(), r.bottom()));
}

// Pipeline end that writes into a QSaveFile; a short write ends the job.
class SaveFilePipeline : public Pipeline
{
public:
    explicit SaveFilePipeline(QSaveFile& file) : Pipeline("ikm-save", nullptr), m_file(file) {}
    void write(unsigned char const* data, size_t len) override
    {
        if (m_file.write(reinterpret_cast<const char*>(data), qint64(len)) != qint64(len)) {
            // QSaveFile keeps the write error's code but says "Unknown error";
            // errno still tells a full disk from other failures.
            const int error = errno;
            throw std::runtime_error(
                "could not write the output: " +
                (error != 0 ? qt_error_string(error) : m_file.errorString()).toStdString());
        }
    }
    void finish() override {}

private:
    QSaveFile& m_file;
};

struct Box
{
    double x0 = 0, y0 = 0, x1 = 612, y1 = 792;
};

bool readBox(QPDFObjectHandle obj, Box& box)
{
    if (!obj.isRectangle()) {
        return false;
    }
    const auto r = obj.getArrayAsRectangle();
    for (double v : {r.llx, r.lly, r.urx, r.ury}) {
        if (!std::isfinite(v) || std::abs(v) > kMaxCoordinate) {
            return false;
        }
    }
    box = {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
           std::max(r.lly, r.ury)};
    return box.x1 > box.x0 && box.y1 > box.y0;
}

struct PageGeometry
{
    QSizeF size;
    QTransform matrix;
};

// The attributes a page may inherit from the page tree, each looked up once
// per tree node rather than once per page: most pages share their parent.
class InheritedAttributes
{
public:
    // The page's own value of `key`, else the nearest ancestor's; null if none.
    QPDFObjectHandle get(QPDFObjectHandle page, const std::string& key)
    {
        QPDFObjectHandle own = page.getKey(key);
        return own.isNull() ? fromNode(page.getKey("/Parent"), key, 0) : own;
    }

private:
    static constexpr int kMaxTreeDepth = 256; // a /Parent loop must end

    QPDFObjectHandle fromNode(QPDFObjectHandle node, const std::string& key, int depth)
    {
        if (depth > kMaxTreeDepth || !node.isDictionary()) {
            return QPDFObjectHandle::newNull();
        }
        const bool cacheable = node.isIndirect();
        const auto id = std::make_pair(node.getObjGen(), key);
        if (cacheable) {
            auto it = m_found.find(id);
            if (it != m_found.end()) {
                return it->second;
            }
        }
        QPDFObjectHandle value = node.getKey(key);
        if (value.isNull()) {
            value = fromNode(node.getKey("/Parent"), key, depth + 1);
        }
        if (cacheable) {
            m_found.emplace(id, value);
        }
        return value;
    }

    std::map<std::pair<QPDFObjGen, std::string>, QPDFObjectHandle> m_found;
};

PageGeometry pageGeometry(QPDFObjectHandle page, InheritedAttributes& inherited)
{
    Box box;
    readBox(inherited.get(page, "/MediaBox"), box);
    Box crop;
    if (readBox(inherited.get(page, "/CropBox"), crop)) {
        const Box cut{std::max(box.x0, crop.x0), std::max(box.y0, crop.y0),
                      std::min(box.x1, crop.x1), std::min(box.y1, crop.y1)};
        if (cut.x1 > cut.x0 && cut.y1 > cut.y0) {
            box = cut;
        }
    }
    int rotate = 0;
    QPDFObjectHandle rot = inherited.get(page, "/Rotate");
    double rotValue = 0;
    if (rot.getValueAsNumber(rotValue) && std::isfinite(rotValue) && std::abs(rotValue) < 1e6) {
        rotate = ((int(std::lround(rotValue)) % 360) + 360) % 360;
        rotate -= rotate % 90;
    }
    double unit = 1.0;
    double uu = 0;
    if (page.getKey("/UserUnit").getValueAsNumber(uu) && std::isfinite(uu) && uu > 0 &&
        uu <= kMaxUserUnit) {
        unit = uu;
    }

    const double bw = box.x1 - box.x0;
    const double bh = box.y1 - box.y0;
    QTransform table;
    QSizeF size;
    switch (rotate) {
    case 90:
        table = QTransform(0, 1, 1, 0, box.x0, box.y0);
        size = QSizeF(bh, bw);
        break;
    case 180:
        table = QTransform(-1, 0, 0, 1, box.x1, box.y0);
        size = QSizeF(bw, bh);
        break;
    case 270:
        table = QTransform(0, -1, -1, 0, box.x1, box.y1);
        size = QSizeF(bh, bw);
        break;
    default:
        table = QTransform(1, 0, 0, -1, box.x0, box.y1);
        size = QSizeF(bw, bh);
        break;
    }
    // Drawing is in points; user space units are UserUnit points.
    return {size * unit, QTransform::fromScale(1.0 / unit, 1.0 / unit) * table};
}

// True when the cross-reference data places objects in object streams.
bool hasObjectStreams(QPDF& pdf)
{
    const auto& table = pdf.getXRefTable();
    return std::any_of(table.begin(), table.end(),
                       [](const auto& entry) { return entry.second.getType() == 2; });
}

// A file libqpdf read without repair or warning that keeps objects in object
// streams: written anew it needs no working copy.
bool isSoundPacked(QPDF& pdf)
{
    return !pdf.anyWarnings() && !pdf.isEncrypted() && hasObjectStreams(pdf);
}

std::string resultText(const std::exception& e)
{
    // qpdf's own words (object numbers, offsets) mean nothing to a user:
    // they go to the log, the user learns what it amounts to. Its text
    // starts with our private working copy's name, which is left out.
    if (const auto* pdfError = dynamic_cast<const QPDFExc*>(&e)) {
        support::LogToFile(support::kLogError, "PDF library: %s",
                           pdfError->getMessageDetail().c_str());
        return reasonDamaged().toStdString();
    }
    std::string text = e.what();
    if (text.empty()) {
        text = "PDF library error";
    }
    return text;
}

} // namespace

// ---------------------------------------------------------------------------

struct PdfDocument::Private
{
    std::unique_ptr<QPDF> pdf;
    // Set when the file can be written as a patch of itself: new objects then
    // live in `added`, and `changed` lists the file's objects we modified.
    std::optional<PatchBase> patch;
    std::unique_ptr<QPDF> added;
    std::set<QPDFObjGen> changed;
    std::set<QPDFObjGen> linked;
    std::shared_ptr<QPDF> encryptionFrom;
    // The file keeps objects in object streams: its output does too.
    bool objectStreams = false;
    // A user's packed source read directly (OpenOptions::orPacked): its
    // path, its stamp and the input qpdf reads, to see it unchanged when
    // the output is written.
    QString directSource;
    FileStamp directStamp;
    std::shared_ptr<BlockFileSource> directInput;
    std::vector<QPDFObjectHandle> pages;
    std::vector<PageGeometry> geometry;
    std::map<int, QPDFObjectHandle> extGStates;
    std::vector<QPDFObjectHandle> images;
    std::vector<QPDFObjectHandle> shapes;
    std::vector<QPDFObjectHandle> forms;
    // By the text of a form's resources: the first form's dictionary, then
    // the resources shared by every form naming the same.
    std::map<std::string, QPDFObjectHandle> formResources;
    std::map<int, QPDFObjectHandle> prefixes;
    std::map<std::string, QPDFObjectHandle> suffixes;
    QPDFObjectHandle drawOwnForm;

    // A drawing made for one page (beginPageDrawing), by its form id: it goes
    // into the page's content, its resources into the page's resources.
    struct PageDrawing
    {
        int page = -1;
        QSizeF size;
        std::string content;
        std::map<std::string, std::map<std::string, QPDFObjectHandle>> resources; // by category
        // Made only when the drawing cannot go into the page itself.
        QPDFObjectHandle form;
    };
    std::map<int, PageDrawing> pageDrawings;
    // How many pages' content names each stream, counted when first asked.
    std::map<QPDFObjGen, int> contentUsers;
    bool contentUsersCounted = false;
    // Pages whose content stream took a drawing: measured anew if they come again.
    std::set<int> grownPages;

    // The balance overlayForm takes instead of measuring, when known.
    const QDepth* givenDepth = nullptr;
    // Measures the pages' content for overlayForm; made by open(). Last, so
    // its helper thread stops before anything it could touch goes.
    std::unique_ptr<ContentDepths> content;

    // Where new objects go.
    QPDF& target() { return added ? *added : *pdf; }

    // A reference from the file's objects to a new object. qpdf keeps each
    // document's objects apart, so the file gets a stand-in with the new
    // object's number; only the number is ever written.
    QPDFObjectHandle link(QPDFObjectHandle obj)
    {
        if (!added) {
            return obj;
        }
        const QPDFObjGen og = obj.getObjGen();
        if (linked.insert(og).second) {
            pdf->replaceObject(og, QPDFObjectHandle::newDictionary());
        }
        return pdf->getObjectByObjGen(og);
    }

    // A reference from a new object to `obj` of the file, the mirror of
    // link(): the new objects' store gets a reference of the same number
    // (direct objects are copied with their references), and only the number
    // is ever written.
    QPDFObjectHandle refer(QPDFObjectHandle obj)
    {
        if (!added) {
            return obj;
        }
        // Only within an array does the parser read "N G R" as a reference.
        return QPDFObjectHandle::parse(added.get(), "[" + obj.unparse() + "]").getArrayItem(0);
    }

    // Edits of the file's objects. A patched save copies every object not
    // recorded as changed byte for byte, so each edit records its change in
    // the same call. `holder` is the indirect object that holds `obj` when
    // `obj` is direct (holderOf); an indirect `obj` holds itself.
    void setKey(QPDFObjectHandle obj, QPDFObjectHandle holder, const std::string& key,
                QPDFObjectHandle value)
    {
        obj.replaceKey(key, value);
        markChanged(holderOf(obj, holder));
    }
    void removeKey(QPDFObjectHandle obj, QPDFObjectHandle holder, const std::string& key)
    {
        obj.removeKey(key);
        markChanged(holderOf(obj, holder));
    }
    static QPDFObjectHandle holderOf(QPDFObjectHandle obj, QPDFObjectHandle holder)
    {
        return obj.isIndirect() ? obj : holder;
    }

private:
    void markChanged(QPDFObjectHandle indirect)
    {
        if (added) {
            changed.insert(indirect.getObjGen());
        }
    }

public:
    QPDFObjectHandle extGState(int alpha)
    {
        auto it = extGStates.find(alpha);
        if (it != extGStates.end()) {
            return it->second;
        }
        auto gs = QPDFObjectHandle::newDictionary();
        gs.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
        gs.replaceKey("/ca", QPDFObjectHandle::newReal(alpha / 255.0, 4, true));
        gs.replaceKey("/CA", QPDFObjectHandle::newReal(alpha / 255.0, 4, true));
        auto indirect = target().makeIndirectObject(gs);
        extGStates.emplace(alpha, indirect);
        return indirect;
    }

    QDepth contentDepth(QPDFObjectHandle contents)
    {
        if (givenDepth) {
            return *givenDepth;
        }
        return content ? content->contentDepth(contents) : QDepth();
    }

    // "q" `count` times, ahead of a page's content.
    static std::string opening(int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += "q ";
        }
        text.back() = '\n';
        return text;
    }

    QPDFObjectHandle prefix(int count)
    {
        auto it = prefixes.find(count);
        if (it != prefixes.end()) {
            return it->second;
        }
        auto stream = target().newStream(opening(count));
        prefixes.emplace(count, stream);
        return stream;
    }

    // The content of a page whose own drawing was made its form kOwnForm.
    QPDFObjectHandle drawOwn()
    {
        if (!drawOwnForm.isInitialized()) {
            drawOwnForm = target().newStream(std::string(kOwnForm) + " Do\n");
        }
        return drawOwnForm;
    }

    void dropAdobeExtension(QPDFObjectHandle root);
    QPDFObjectHandle ownForm(const std::vector<QPDFObjectHandle>& streams, const Box& media,
                             QPDFObjectHandle resources);
    QPDFObjectHandle makeOwnForm(const std::vector<QPDFObjectHandle>& streams, const Box& media,
                                 QPDFObjectHandle resources);
    // The own forms made so far by what they draw (ownFormKey): pages that
    // share their content share its form instead of each holding a copy.
    std::map<std::string, QPDFObjectHandle> ownForms;
    QPDFObjectHandle isolateContent(QPDFObjectHandle page, QPDFObjectHandle contents);

    QPDFObjectHandle suffix(int closeCount, const QTransform& matrix, const std::string& name)
    {
        QByteArray text("\n");
        for (int i = 0; i < closeCount; ++i) {
            text.append("Q ");
        }
        text.append("q ");
        appendMatrix(text, matrix);
        text.append(name.c_str());
        text.append(" Do Q\n");
        const std::string key = text.toStdString();
        auto it = suffixes.find(key);
        if (it != suffixes.end()) {
            return it->second;
        }
        auto stream = target().newStream(key);
        suffixes.emplace(key, stream);
        return stream;
    }

    QPDFObjectHandle pageDrawingForm(PageDrawing& drawing);
    bool addPageResources(QPDFObjectHandle resources, QPDFObjectHandle holder,
                          const PageDrawing& drawing);
    bool wrapContent(QPDFObjectHandle contents, const std::string& before,
                     const std::string& after);
    QDepth measureAnew(QPDFObjectHandle contents);
    void appendPageContent(QPDFObjectHandle& array, QPDFObjectHandle contents,
                           QPDFObjectHandle ownContent, int pageIndex);
};

// A patch says 1.4, which has no extension levels: the catalog loses Adobe's
// extension entry (and /Extensions when nothing else is left), as qpdf drops
// it when it writes a file at 1.4.
void PdfDocument::Private::dropAdobeExtension(QPDFObjectHandle root)
{
    QPDFObjectHandle extensions = root.getKey("/Extensions");
    if (!extensions.isDictionary() || !extensions.hasKey("/ADBE")) {
        return;
    }
    removeKey(extensions, root, "/ADBE");
    if (extensions.getKeys().empty()) {
        removeKey(root, root, "/Extensions");
    }
}

struct PdfCanvas::Private
{
    PdfDocument* doc = nullptr;
    QByteArray content;
    // Transforms are not written as they come: each painting operator gets
    // one matrix, the product of all in force, so a drawing is a few
    // numbers shorter per mark.
    QTransform ctm;
    // Every drawing starts in a state of opaque paint (a form's or a page's
    // first, after the page's own content is closed): an alpha already in
    // force is not set again.
    int alpha = 255;
    std::vector<std::pair<QTransform, int>> saved;
    // The page a page drawing belongs to (its space is the page's user
    // space), or -1 for a form.
    int page = -1;
    // Resource names: a page drawing names its resources in the page's own
    // dictionary, where they must not meet the page's.
    const char* namePrefix = "/";
    std::map<std::string, QPDFObjectHandle> extGStates;
    std::map<std::string, QPDFObjectHandle> xObjects;
    std::map<std::string, QPDFObjectHandle> shadings;

    std::string resourceName(const char* kind, int number) const
    {
        return namePrefix + std::string(kind) + std::to_string(number);
    }

    void useAlpha(int value)
    {
        value = std::clamp(value, 0, 255);
        if (value == alpha) {
            return;
        }
        alpha = value;
        const std::string name = resourceName("Gs", alpha);
        if (!extGStates.count(name)) {
            extGStates.emplace(name, doc->d->extGState(alpha));
        }
        content.append(name.c_str());
        content.append(" gs\n");
    }

    // Opens a state for a painting operator in the current space.
    void beginPaint()
    {
        content.append("q\n");
        if (!ctm.isIdentity()) {
            appendMatrix(content, ctm);
        }
    }

    void doXObject(const std::string& name, QPDFObjectHandle obj, const QTransform& t,
                   bool opaque = false)
    {
        xObjects.emplace(name, obj);
        content.append("q ");
        const int outside = alpha;
        if (opaque) {
            // An image carries its own alpha; the fill alpha would apply on top.
            useAlpha(255);
        }
        appendMatrix(content, asWritten(t) * ctm);
        content.append(name.c_str());
        content.append(" Do Q\n");
        alpha = outside;
    }
};

PdfCanvas::PdfCanvas(PdfDocument& doc, QSizeF size) : d(std::make_unique<Private>()), m_size(size)
{
    d->doc = &doc;
}

PdfCanvas::PdfCanvas(PdfCanvas&&) noexcept = default;
PdfCanvas& PdfCanvas::operator=(PdfCanvas&&) noexcept = default;
PdfCanvas::~PdfCanvas() = default;

void PdfCanvas::save()
{
    d->content.append("q\n");
    d->saved.emplace_back(d->ctm, d->alpha);
}

void PdfCanvas::restore()
{
    d->content.append("Q\n");
    if (!d->saved.empty()) {
        std::tie(d->ctm, d->alpha) = d->saved.back();
        d->saved.pop_back();
    }
}

void PdfCanvas::translate(double dx, double dy)
{
    transform(QTransform::fromTranslate(dx, dy));
}

void PdfCanvas::rotate(double degrees)
{
    transform(QTransform().rotate(degrees));
}

void PdfCanvas::transform(const QTransform& t)
{
    d->ctm = asWritten(t) * d->ctm;
}

void PdfCanvas::setFill(const QColor& color)
{
    appendRgb(d->content, color);
    d->content.append("rg\n");
    d->useAlpha(color.alpha());
}

void PdfCanvas::setStroke(const QColor& color, double width)
{
    appendRgb(d->content, color);
    d->content.append("RG\n");
    d->useAlpha(color.alpha());
    appendNum(d->content, std::max(0.0, width));
    d->content.append(" w 0 j 0 J\n");
}

void PdfCanvas::fillPath(const QPainterPath& path, const QColor& color)
{
    setFill(color);
    d->beginPaint();
    appendPath(d->content, path);
    d->content.append("f\nQ\n");
}

void PdfCanvas::strokePath(const QPainterPath& path, const QColor& color, double width)
{
    setStroke(color, width);
    d->beginPaint();
    appendPath(d->content, path);
    d->content.append("S\nQ\n");
}

void PdfCanvas::fillPathAxial(const QPainterPath& path, QPointF p1, const QColor& c1, QPointF p2,
                              const QColor& c2, int alpha)
{
    if (p1 == p2) {
        // No direction to run along: the start colour alone.
        QColor c = c1;
        c.setAlpha(std::clamp(alpha, 0, 255));
        fillPath(path, c);
        return;
    }
    auto function = QPDFObjectHandle::newDictionary();
    function.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(2));
    function.replaceKey("/Domain", QPDFObjectHandle::parse("[0 1]"));
    function.replaceKey("/C0", rgbArray(c1));
    function.replaceKey("/C1", rgbArray(c2));
    function.replaceKey("/N", QPDFObjectHandle::newInteger(1));
    auto shading = QPDFObjectHandle::newDictionary();
    shading.replaceKey("/ShadingType", QPDFObjectHandle::newInteger(2));
    shading.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    shading.replaceKey("/Coords", QPDFObjectHandle::newArray(
                                      QPDFObjectHandle::Rectangle(p1.x(), p1.y(), p2.x(), p2.y())));
    shading.replaceKey("/Function", function);
    shading.replaceKey("/Extend", QPDFObjectHandle::parse("[true true]"));
    const std::string name = d->resourceName("Ax", int(d->shadings.size()));
    d->shadings.emplace(name, shading);

    d->beginPaint();
    const int outside = d->alpha;
    d->useAlpha(alpha);
    appendPath(d->content, path);
    d->content.append("W n\n");
    d->content.append(name.c_str());
    d->content.append(" sh\nQ\n");
    d->alpha = outside;
}

void PdfCanvas::drawImage(const PdfImage& image, const QRectF& target)
{
    if (image.isNull()) {
        return;
    }
    // Image space has its first row at the top of the unit square: flip it
    // into this y-down space.
    const QTransform t(target.width(), 0, 0, -target.height(), target.left(), target.bottom());
    d->doXObject(d->resourceName("Im", image.id), d->doc->d->images.at(size_t(image.id)), t, true);
}

void PdfCanvas::placeShape(const PdfShape& shape, const QTransform& t)
{
    if (shape.isNull()) {
        return;
    }
    d->doXObject(d->resourceName("Pa", shape.id), d->doc->d->shapes.at(size_t(shape.id)), t);
}

// ---------------------------------------------------------------------------

PdfDocument::PdfDocument() : d(std::make_unique<Private>()) {}
PdfDocument::~PdfDocument() = default;

QPDF& PdfDocument::qpdf()
{
    return *d->pdf;
}

Result<void> PdfDocument::open(const QString& path, const OpenOptions& options)
{
    try {
        auto pdf = std::make_unique<QPDF>();
        pdf->setSuppressWarnings(true);
        std::shared_ptr<BlockFileSource> input;
        if (options.onlyPatchable) {
            // A source of the user's: whatever needs repair takes the working
            // copy instead, and a FIFO under its name must not block.
            pdf->setAttemptRecovery(false);
            input = BlockFileSource::openRegularFile(path);
        } else {
            const QByteArray name = QFile::encodeName(path);
            input = std::make_shared<BlockFileSource>(
                path, std::string(name.constData(), size_t(name.size())));
        }
        const FileStamp readFrom = stampOf(input->handle());
        pdf->processInputSource(input);
        std::vector<QPDFObjectHandle> pages = pdf->getAllPages();
        std::vector<PageGeometry> geometry;
        geometry.reserve(pages.size());
        InheritedAttributes inherited;
        for (auto& page : pages) {
            geometry.push_back(pageGeometry(page, inherited));
        }
        std::optional<PatchBase> patch;
        if (!options.encryptionFrom) {
            PatchRules rules;
            if (options.onlyPatchable) {
                rules.anyVersion = true;
                rules.readFrom = readFrom;
                rules.role = "the source";
            }
            patch = inspectForPatching(*pdf, path, rules);
        }
        const bool direct = options.onlyPatchable && !patch && options.orPacked &&
                            !options.encryptionFrom && isSoundPacked(*pdf);
        if (options.onlyPatchable && !patch && !direct) {
            return Result<void>::failure(QStringLiteral("not a plain file"));
        }
        d = std::make_unique<Private>();
        d->encryptionFrom = options.encryptionFrom;
        d->patch = std::move(patch);
        if (d->patch) {
            d->added = makeNewObjectStore(d->patch->nextObject);
        } else {
            d->objectStreams = hasObjectStreams(*pdf);
        }
        if (direct) {
            d->directSource = path;
            d->directStamp = readFrom;
            d->directInput = input;
        }
        d->pdf = std::move(pdf);
        d->pages = std::move(pages);
        d->geometry = std::move(geometry);
        d->content = std::make_unique<ContentDepths>(*d->pdf, d->pages);
        if (d->patch) {
            d->content->setRawReader([patch = &*d->patch](QPDFObjGen og) {
                RawStream raw;
                if (!patch->plainStream(og, raw.dict, raw.data)) {
                    return std::optional<RawStream>();
                }
                return std::optional<RawStream>(std::move(raw));
            });
        }
        return {};
    } catch (const std::exception& e) {
        if (options.onlyPatchable) {
            // Not an error: the caller goes another way, and logs why.
            return Result<void>::failure(QString::fromStdString(e.what()));
        }
        return Result<void>::failure(QString::fromStdString(resultText(e)));
    }
}

bool PdfDocument::patchesInPlace() const
{
    return d->patch.has_value();
}

bool PdfDocument::anyWarnings() const
{
    return d->pdf && d->pdf->anyWarnings();
}

void PdfDocument::closeLater()
{
    if (d) {
        support::releaseLater([released = std::shared_ptr<Private>(std::move(d))] {});
        d = std::make_unique<Private>();
    }
}

int PdfDocument::pageCount() const
{
    return int(d->pages.size());
}

QSizeF PdfDocument::pageSize(int index) const
{
    return d->geometry.at(size_t(index)).size;
}

QTransform PdfDocument::pageMatrix(int index) const
{
    return d->geometry.at(size_t(index)).matrix;
}

PdfCanvas PdfDocument::beginForm(QSizeF size)
{
    return PdfCanvas(*this, size);
}

PdfCanvas PdfDocument::beginPageDrawing(int pageIndex)
{
    PdfCanvas canvas(*this, pageSize(pageIndex));
    canvas.d->page = pageIndex;
    canvas.d->ctm = asWritten(pageMatrix(pageIndex));
    canvas.d->namePrefix = "/Ikm";
    return canvas;
}

Result<PdfForm> PdfDocument::finishForm(PdfCanvas&& canvas)
{
    if (canvas.d->page >= 0) {
        Private::PageDrawing drawing;
        drawing.page = canvas.d->page;
        drawing.size = canvas.size();
        drawing.content = canvas.d->content.toStdString();
        drawing.resources["/ExtGState"] = std::move(canvas.d->extGStates);
        drawing.resources["/XObject"] = std::move(canvas.d->xObjects);
        drawing.resources["/Shading"] = std::move(canvas.d->shadings);
        d->forms.emplace_back(); // no form unless the page cannot take the drawing
        const int id = int(d->forms.size()) - 1;
        d->pageDrawings.emplace(id, std::move(drawing));
        return PdfForm{id};
    }
    try {
        auto resources = QPDFObjectHandle::newDictionary();
        auto addCategory = [&](const char* key,
                               const std::map<std::string, QPDFObjectHandle>& entries) {
            if (entries.empty()) {
                return;
            }
            auto dict = QPDFObjectHandle::newDictionary();
            for (const auto& [name, obj] : entries) {
                dict.replaceKey(name, obj);
            }
            resources.replaceKey(key, dict);
        };
        addCategory("/ExtGState", canvas.d->extGStates);
        addCategory("/XObject", canvas.d->xObjects);
        addCategory("/Shading", canvas.d->shadings);

        auto form = d->target().newStream(canvas.d->content.toStdString());
        auto dict = form.getDict();
        // Forms for pages of many sizes mostly name the same resources: from
        // the second on, they share one dictionary. A lone form keeps its own.
        auto [shared, first] = d->formResources.emplace(resources.unparse(), dict);
        if (!first) {
            QPDFObjectHandle& held = shared->second;
            if (!held.isIndirect()) {
                // The first form's dictionary: its resources become the shared object.
                QPDFObjectHandle firstDict = held;
                held = d->target().makeIndirectObject(resources);
                firstDict.replaceKey("/Resources", held);
            }
            resources = held;
        }
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        dict.replaceKey("/BBox", rectArray(QRectF(QPointF(0, 0), canvas.size())));
        dict.replaceKey("/Resources", resources);
        d->forms.push_back(form);
        return PdfForm{int(d->forms.size()) - 1};
    } catch (const std::exception& e) {
        return Result<PdfForm>::failure(QString::fromStdString(resultText(e)));
    }
}

namespace {

// The page or page-tree node whose /Resources entry is `resources`: the node
// whose object changes when a direct resource dictionary does.
QPDFObjectHandle resourcesHolder(QPDFObjectHandle page, QPDFObjectHandle resources)
{
    constexpr int kMaxTreeDepth = 256; // a /Parent loop must end
    QPDFObjectHandle node = page;
    for (int depth = 0; depth < kMaxTreeDepth && node.isDictionary(); ++depth) {
        if (node.getKey("/Resources").isSameObjectAs(resources)) {
            return node;
        }
        node = node.getKey("/Parent");
    }
    return page;
}

} // namespace

namespace {

// The streams of a page's /Contents, in order; anything else is skipped, as
// readers skip it.
std::vector<QPDFObjectHandle> contentStreams(QPDFObjectHandle contents)
{
    std::vector<QPDFObjectHandle> streams;
    if (contents.isStream()) {
        streams.push_back(contents);
    } else if (contents.isArray()) {
        const int n = contents.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle part = contents.getArrayItem(i);
            if (part.isStream()) {
                streams.push_back(part);
            }
        }
    }
    return streams;
}

// The streams' data as qpdf decodes it, as far as it decodes, each ended by a
// new line as readers join them.
std::string decodedContent(const std::vector<QPDFObjectHandle>& streams)
{
    std::string data;
    for (QPDFObjectHandle stream : streams) {
        try {
            const size_t start = data.size();
            Pl_String sink("ikm-content", nullptr, data);
            bool filtered = false;
            stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_generalized, true);
            if (!filtered) {
                data.resize(start); // raw data of a filter no reader knows
            }
        } catch (const std::exception&) {
            // What was decoded before the damage stays.
        }
        data += '\n';
    }
    return data;
}

// The entries that make a stream a form, given through `set(key, value)`.
template <typename Set> void makeForm(Set&& set, const Box& box, QPDFObjectHandle resources)
{
    set("/Type", QPDFObjectHandle::newName("/XObject"));
    set("/Subtype", QPDFObjectHandle::newName("/Form"));
    set("/BBox",
        QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(box.x0, box.y0, box.x1, box.y1)));
    set("/Resources", resources);
}

// What an own form draws: its streams, its box and its resources.
std::string ownFormKey(const std::vector<QPDFObjectHandle>& streams, const Box& media,
                       QPDFObjectHandle resources)
{
    std::string key;
    for (const QPDFObjectHandle& stream : streams) {
        key += stream.getObjGen().unparse(' ') + ',';
    }
    QByteArray box;
    appendNums(box, {media.x0, media.y0, media.x1, media.y1});
    key += box.toStdString();
    key += resources.isIndirect() ? resources.getObjGen().unparse(' ') + " R" : resources.unparse();
    return key;
}

} // namespace

QPDFObjectHandle PdfDocument::Private::ownForm(const std::vector<QPDFObjectHandle>& streams,
                                               const Box& media, QPDFObjectHandle resources)
{
    std::string key = ownFormKey(streams, media, resources);
    auto it = ownForms.find(key);
    if (it == ownForms.end()) {
        it = ownForms.emplace(std::move(key), makeOwnForm(streams, media, resources)).first;
    }
    return it->second;
}

// A page's own drawing as a form. A single stream becomes the form itself,
// so its data stays as it is byte for byte and every viewer decodes it as
// before; content in several streams is joined into a new form.
QPDFObjectHandle PdfDocument::Private::makeOwnForm(const std::vector<QPDFObjectHandle>& streams,
                                                   const Box& media, QPDFObjectHandle resources)
{
    if (streams.size() == 1) {
        QPDFObjectHandle stream = streams.front();
        QPDFObjectHandle dict = stream.getDict();
        if (!dict.hasKey("/Subtype")) {
            makeForm(
                [&](const char* key, QPDFObjectHandle value) { setKey(dict, stream, key, value); },
                media, resources);
            return stream;
        }
    }
    // Also for a stream that already serves as another page's form.
    QPDFObjectHandle form = target().newStream(decodedContent(streams));
    makeForm([dict = form.getDict()](
                 const char* key, QPDFObjectHandle value) mutable { dict.replaceKey(key, value); },
             media, refer(resources));
    return link(form);
}

// Draws the page's own content from a form of its own, so that nothing it
// leaves open reaches what is drawn after it. The form keeps the page's
// resources and is bounded by the full MediaBox, as viewers draw the page;
// the page's resources then hold only what its content now draws. Returns
// the page's new content.
QPDFObjectHandle PdfDocument::Private::isolateContent(QPDFObjectHandle page,
                                                      QPDFObjectHandle contents)
{
    QPDFPageObjectHelper helper(page);
    QPDFObjectHandle resources = helper.getAttribute("/Resources", false);
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
    }
    Box media;
    readBox(helper.getAttribute("/MediaBox", false), media);
    QPDFObjectHandle form = ownForm(contentStreams(contents), media, resources);
    auto xObjects = QPDFObjectHandle::newDictionary();
    xObjects.replaceKey(kOwnForm, form);
    auto own = QPDFObjectHandle::newDictionary();
    own.replaceKey("/XObject", xObjects);
    setKey(page, page, "/Resources", own);
    return link(drawOwn());
}

// The drawing as a form in the page's user space, placed with no matrix:
// for a page whose resources or content cannot take the drawing itself.
QPDFObjectHandle PdfDocument::Private::pageDrawingForm(PageDrawing& drawing)
{
    if (drawing.form.isInitialized()) {
        return drawing.form;
    }
    auto resources = QPDFObjectHandle::newDictionary();
    for (const auto& [category, entries] : drawing.resources) {
        if (entries.empty()) {
            continue;
        }
        auto dict = QPDFObjectHandle::newDictionary();
        for (const auto& [name, obj] : entries) {
            dict.replaceKey(name, obj);
        }
        resources.replaceKey(category, dict);
    }
    drawing.form = target().newStream(drawing.content);
    auto dict = drawing.form.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    // The displayed page, as a form laid over it in that space is bounded.
    const QRectF box =
        geometry.at(size_t(drawing.page)).matrix.mapRect(QRectF(QPointF(0, 0), drawing.size));
    dict.replaceKey("/BBox", rectArray(box));
    dict.replaceKey("/Resources", resources);
    return drawing.form;
}

// Names the drawing's resources in the page's resource dictionary, unless a
// name is taken there by something else; shadings stay out (each page's
// would differ under one name).
bool PdfDocument::Private::addPageResources(QPDFObjectHandle resources, QPDFObjectHandle holder,
                                            const PageDrawing& drawing)
{
    for (const auto& [category, entries] : drawing.resources) {
        if (entries.empty()) {
            continue;
        }
        if (category == "/Shading") {
            return false;
        }
        QPDFObjectHandle dict = resources.getKey(category);
        if (dict.isNull()) {
            continue;
        }
        if (!dict.isDictionary()) {
            return false;
        }
        for (const auto& [name, obj] : entries) {
            if (dict.hasKey(name) && !dict.getKey(name).isSameObjectAs(link(obj))) {
                return false;
            }
        }
    }
    for (const auto& [category, entries] : drawing.resources) {
        if (entries.empty()) {
            continue;
        }
        QPDFObjectHandle dict = resources.getKey(category);
        if (!dict.isDictionary()) {
            dict = QPDFObjectHandle::newDictionary();
            setKey(resources, holder, category, dict);
        }
        for (const auto& [name, obj] : entries) {
            if (!dict.hasKey(name)) {
                setKey(dict, holderOf(resources, holder), name, link(obj));
            }
        }
    }
    return true;
}

// Puts `before` and `after` around the data of the page's single content
// stream, when no other page draws that stream and its data is plain or
// Flate: the page then keeps its /Contents and needs no stream of its own.
// Flate data keeps its compressed blocks as they are.
bool PdfDocument::Private::wrapContent(QPDFObjectHandle contents, const std::string& before,
                                       const std::string& after)
{
    if (!contents.isStream() || !contents.isIndirect()) {
        return false;
    }
    if (!contentUsersCounted) {
        contentUsersCounted = true;
        for (QPDFObjectHandle page : pages) {
            QPDFObjectHandle c = page.getKey("/Contents");
            if (c.isIndirect()) {
                ++contentUsers[c.getObjGen()];
            }
            if (c.isArray()) {
                for (int i = 0, n = c.getArrayNItems(); i < n; ++i) {
                    ++contentUsers[c.getArrayItem(i).getObjGen()];
                }
            }
        }
    }
    const auto users = contentUsers.find(contents.getObjGen());
    if (users == contentUsers.end() || users->second != 1) {
        return false;
    }
    QPDFObjectHandle dict = contents.getDict();
    // A stream that also serves as a form, or whose data needs more than
    // plain inflating, is left as it is.
    if (dict.hasKey("/Subtype") || dict.hasKey("/DecodeParms") || dict.hasKey("/F")) {
        return false;
    }
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isArray() && filter.getArrayNItems() == 1) {
        filter = filter.getArrayItem(0);
    }
    const bool flate = filter.isName() && filter.getName() == "/FlateDecode";
    if (!filter.isNull() && !flate) {
        return false;
    }
    const std::shared_ptr<Buffer> raw = contents.getRawStreamData();
    std::string data(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    if (flate) {
        std::optional<std::string> grown = wrapZlib(data, before, after);
        if (!grown) {
            return false;
        }
        contents.replaceStreamData(*grown, QPDFObjectHandle::newName("/FlateDecode"),
                                   QPDFObjectHandle::newNull());
    } else {
        contents.replaceStreamData(before + data + after, QPDFObjectHandle::newNull(),
                                   QPDFObjectHandle::newNull());
    }
    markChanged(contents);
    return true;
}

// The balance of content that changed since it was measured.
QDepth PdfDocument::Private::measureAnew(QPDFObjectHandle contents)
{
    QDepth depth;
    bool first = true;
    for (QPDFObjectHandle stream : contentStreams(contents)) {
        std::string data;
        try {
            const std::shared_ptr<Buffer> buffer = stream.getStreamData(qpdf_dl_generalized);
            data.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
        } catch (const std::exception&) {
            return {0, 0, ContentFlaw::Undecodable};
        }
        const QDepth part = scanGraphicsStateDepth(data.data(), data.size());
        depth = first ? part : depth.then(part);
        first = false;
    }
    return depth;
}

Result<void> PdfDocument::overlayForm(int pageIndex, const PdfForm& form)
{
    try {
        QPDFObjectHandle page = d->pages.at(size_t(pageIndex));
        const auto found = d->pageDrawings.find(form.id);
        Private::PageDrawing* drawing = found != d->pageDrawings.end() ? &found->second : nullptr;
        if (drawing != nullptr && drawing->page != pageIndex) {
            return Result<void>::failure(QStringLiteral("a page's drawing laid over another page"));
        }

        QPDFObjectHandle contents = page.getKey("/Contents");
        QDepth depth = d->grownPages.count(pageIndex) > 0 ? d->measureAnew(contents)
                                                          : d->contentDepth(contents);
        QPDFObjectHandle ownContent;
        if (!depth.sound()) {
            support::LogToFile(support::kLogDebug,
                               "page %d: its content ends in %s, drawn as a form of its own",
                               pageIndex + 1, contentFlawName(depth.flaw));
            ownContent = d->isolateContent(page, contents);
            depth = {};
        }

        // Resources may be inherited and shared by many pages; the name is
        // per form, so sharing pages all see the same name for the same form.
        QPDFPageObjectHelper helper(page);
        QPDFObjectHandle resources = helper.getAttribute("/Resources", false);
        QPDFObjectHandle holder = resourcesHolder(page, resources);
        if (!resources.isDictionary()) {
            resources = QPDFObjectHandle::newDictionary();
            d->setKey(page, page, "/Resources", resources);
            holder = page;
        }

        const int opens = 1 - depth.minDepth;
        const int closes = opens + depth.endDepth;

        // A drawing of this page alone goes into the page's content.
        if (drawing != nullptr && d->addPageResources(resources, holder, *drawing)) {
            std::string text("\n");
            for (int i = 0; i < closes; ++i) {
                text += "Q ";
            }
            text.back() = '\n';
            text += drawing->content;
            if (!ownContent.isInitialized() &&
                d->wrapContent(contents, Private::opening(opens), text)) {
                d->grownPages.insert(pageIndex);
                return {};
            }
            auto array = QPDFObjectHandle::newArray();
            array.appendItem(d->link(d->prefix(opens)));
            d->appendPageContent(array, contents, ownContent, pageIndex);
            array.appendItem(d->link(d->target().newStream(text)));
            d->setKey(page, page, "/Contents", array);
            return {};
        }

        QPDFObjectHandle formObj = d->link(drawing != nullptr ? d->pageDrawingForm(*drawing)
                                                              : d->forms.at(size_t(form.id)));
        QPDFObjectHandle xObjects = resources.getKey("/XObject");
        if (!xObjects.isDictionary()) {
            xObjects = QPDFObjectHandle::newDictionary();
            d->setKey(resources, holder, "/XObject", xObjects);
        }
        std::string name = "/IkmFx" + std::to_string(form.id);
        if (xObjects.hasKey(name) && !xObjects.getKey(name).isSameObjectAs(formObj)) {
            int suffix = 0;
            name = resources.getUniqueResourceName("/IkmFx", suffix);
        }
        d->setKey(xObjects, Private::holderOf(resources, holder), name, formObj);

        auto array = QPDFObjectHandle::newArray();
        array.appendItem(d->link(d->prefix(opens)));
        d->appendPageContent(array, contents, ownContent, pageIndex);
        // A page's own drawing is in its user space already.
        const QTransform matrix = drawing != nullptr ? QTransform() : pageMatrix(pageIndex);
        array.appendItem(d->link(d->suffix(closes, matrix, name)));
        d->setKey(page, page, "/Contents", array);
        return {};
    } catch (const std::exception& e) {
        return Result<void>::failure(QString::fromStdString(resultText(e)));
    }
}

// The page's own content streams, or its own form's, for its new contents array.
void PdfDocument::Private::appendPageContent(QPDFObjectHandle& array, QPDFObjectHandle contents,
                                             QPDFObjectHandle ownContent, int pageIndex)
{
    if (ownContent.isInitialized()) {
        array.appendItem(ownContent);
    } else if (grownPages.count(pageIndex) == 0 && contents.isIndirect() &&
               content->measuredUnloaded(contents.getObjGen())) {
        // Measured from the file's bytes: a stream qpdf need not load.
        array.appendItem(contents);
    } else if (givenDepth && patch && contents.isIndirect() &&
               patch->plainlyStream(contents.getObjGen())) {
        // The usual single stream, seen in the file: qpdf need not load
        // it, which on a large document is a good part of its memory.
        array.appendItem(contents);
    } else if (contents.isArray()) {
        // Anything but a stream in a contents array is damage that readers
        // stop at, and the watermark comes after it.
        const int n = contents.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle part = contents.getArrayItem(i);
            if (part.isStream()) {
                array.appendItem(part);
            }
        }
    } else if (contents.isStream()) {
        array.appendItem(contents);
    }
}

Result<void> PdfDocument::overlayForms(const std::vector<int>& pageIndices,
                                       const std::vector<PdfForm>& forms,
                                       const std::vector<QDepth>* knownDepths)
{
    if (forms.size() != pageIndices.size()) {
        return Result<void>::failure(QStringLiteral("one form per page expected"));
    }
    if (!d->content) {
        return Result<void>::failure(QStringLiteral("no document open"));
    }
    const bool known = knownDepths && knownDepths->size() == d->pages.size();
    // A page overlaid once holds new content: measured again if it comes twice.
    std::vector<bool> spent(known ? d->pages.size() : 0);
    d->content->planScan(known ? std::vector<int>() : pageIndices);
    // Each chunk's pages are overlaid while the helper measures the next.
    for (size_t from = 0; from < pageIndices.size(); from += ContentDepths::kChunk) {
        const size_t to = std::min(from + ContentDepths::kChunk, pageIndices.size());
        if (!known) {
            d->content->awaitNextChunk();
        }
        for (size_t i = from; i < to; ++i) {
            const int page = pageIndices[i];
            if (known && page >= 0 && size_t(page) < spent.size() && !spent[size_t(page)]) {
                spent[size_t(page)] = true;
                d->givenDepth = &(*knownDepths)[size_t(page)];
            }
            auto placed = overlayForm(page, forms[i]);
            d->givenDepth = nullptr;
            if (!placed) {
                d->content->planScan({});
                return placed;
            }
        }
    }
    d->content->planScan({});
    // The pages now start with their own prefix; what was measured is spent,
    // and the writer needs the memory more.
    d->content->forget();
    return {};
}

Result<PdfImage> PdfDocument::addImage(const QImage& source)
{
    try {
        const QImage image = source.convertToFormat(QImage::Format_ARGB32);
        const int w = image.width();
        const int h = image.height();
        if (w <= 0 || h <= 0) {
            return Result<PdfImage>::failure(QStringLiteral("empty image"));
        }
        std::string rgb;
        std::string alpha;
        rgb.resize(size_t(w) * size_t(h) * 3);
        alpha.resize(size_t(w) * size_t(h));
        bool opaque = true;
        size_t k = 0;
        for (int y = 0; y < h; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < w; ++x, ++k) {
                const QRgb p = line[x];
                rgb[k * 3] = char(qRed(p));
                rgb[k * 3 + 1] = char(qGreen(p));
                rgb[k * 3 + 2] = char(qBlue(p));
                alpha[k] = char(qAlpha(p));
                opaque = opaque && qAlpha(p) == 255;
            }
        }
        auto makeImage = [&](const std::string& data, const char* colorSpace) {
            auto stream = d->target().newStream(data);
            auto dict = stream.getDict();
            dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
            dict.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
            dict.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
            dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(colorSpace));
            dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            return stream;
        };
        auto xobject = makeImage(rgb, "/DeviceRGB");
        if (!opaque) {
            xobject.getDict().replaceKey("/SMask", makeImage(alpha, "/DeviceGray"));
        }
        d->images.push_back(xobject);
        return PdfImage{int(d->images.size()) - 1, QSizeF(w, h)};
    } catch (const std::exception& e) {
        return Result<PdfImage>::failure(QString::fromStdString(resultText(e)));
    }
}

Result<PdfShape> PdfDocument::addShape(const QPainterPath& path, bool stroke, double strokeWidth)
{
    try {
        // Shapes are mostly glyph outlines, the bulk of a watermark's bytes:
        // a hundredth of a point is finer than any printer's dot.
        QByteArray content;
        appendPath(content, path, 2);
        content.append(stroke ? "S\n" : "f\n");
        // Miter joins reach up to half the miter limit (10) times the width.
        const double margin = 1.0 + (stroke ? 5.0 * std::max(0.0, strokeWidth) : 0.0);
        const QRectF box = path.boundingRect().adjusted(-margin, -margin, margin, margin);
        auto form = d->target().newStream(content.toStdString());
        auto dict = form.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        dict.replaceKey("/BBox", rectArray(box));
        dict.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        d->shapes.push_back(form);
        return PdfShape{int(d->shapes.size()) - 1};
    } catch (const std::exception& e) {
        return Result<PdfShape>::failure(QString::fromStdString(resultText(e)));
    }
}

// QPDFWriter reads the source as it goes: what it wrote is the source only
// if that never changed, nor was replaced under its name.
bool PdfDocument::directSourceUnchanged() const
{
    const int fd =
        ::open(QFile::encodeName(d->directSource).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const FileStamp byName = stampOf(fd);
    if (fd >= 0) {
        ::close(fd);
    }
    return stampOf(d->directInput->handle()) == d->directStamp && byName == d->directStamp;
}

Result<void> PdfDocument::save(const QString& path, const SaveOptions& options)
{
    if (!d->pdf) {
        return Result<void>::failure(QStringLiteral("no document open"));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Result<void>::failure(QStringLiteral("output folder not writable"));
    }
    try {
        // The file claims 1.4 in its header; a catalog entry must not
        // contradict it. A packed file keeps its version, and so the entry.
        QPDFObjectHandle root = d->pdf->getRoot();
        if (!d->objectStreams && root.hasKey("/Version")) {
            d->removeKey(root, root, "/Version");
        }
        if (d->patch) {
            d->dropAdobeExtension(root);
        }
        SaveFilePipeline sink(file);
        if (d->patch) {
            PatchWrite what;
            what.changed = &d->changed;
            what.newObjects = d->added.get();
            what.deterministicId = options.deterministicId;
            writePatched(*d->patch, *d->pdf, what, sink);
        } else {
            QPDFWriter writer(*d->pdf);
            writer.setOutputPipeline(&sink);
            // Packed as the file was: the writer keeps the file's version
            // and extension level, raised where object streams or the
            // encryption need more.
            writer.setObjectStreamMode(d->objectStreams ? qpdf_o_generate : qpdf_o_disable);
            if (d->encryptionFrom) {
                // Forcing 1.4 would drop encryption that needs a later version.
                writer.copyEncryptionParameters(*d->encryptionFrom);
                writer.setMinimumPDFVersion("1.4");
            } else if (d->objectStreams) {
                writer.setDeterministicID(options.deterministicId);
            } else {
                writer.forcePDFVersion("1.4");
                writer.setDeterministicID(options.deterministicId);
            }
            writer.write();
        }
        if (!d->directSource.isEmpty() && !directSourceUnchanged()) {
            throw BaseFileChanged("the source changed while it was in use");
        }
    } catch (const std::exception& e) {
        file.cancelWriting();
        // A source that changed under the writer explains any damage met.
        if (!d->directSource.isEmpty() && !directSourceUnchanged()) {
            return Result<void>::failure(QStringLiteral("the source changed while it was in use"));
        }
        return Result<void>::failure(QString::fromStdString(resultText(e)));
    }
    // A cut-off output must never be renamed into place.
    const Result<void> committed = support::commitSaveFile(file, QStringLiteral("output"));
    if (!committed) {
        return committed;
    }
    return {};
}

} // namespace ikm::pdf
