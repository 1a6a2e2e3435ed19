/*
 * Binds the editor's board calls to the wrapper library at run time through dlopen and dlsym.
 * state() holds one function table, the library's file name and the open library. entry<> fills a
 * table slot from the wrapper on its first call, so InstallBinding can fill slots ahead of that
 * and UseWrapperLibrary can empty them again. The call-throughs convert between the editor's
 * signed words and the wrapper's unsigned ones. PollTick reads address 0 once and answers later
 * reads of it from that result, and every board access records its result in API_RESULT.
 */
#include "ZEB_610_USB_ACCSES.h"

#include "EditorFonts.h"
#include "EditorSupport.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <dlfcn.h>

#include "zebb610usb_ports.h"

#include <array>
#include <bit>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace ZEB_610_USB_ACCSES {

namespace {

// An open shared library, closed with its owner.
class SharedLibrary {
public:
    explicit SharedLibrary(void* handle) : m_handle(handle) {}
    // Copying is deleted so that each handle is passed to dlclose exactly once.
    ~SharedLibrary() { dlclose(m_handle); }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    void* symbol(const char* name) const { return dlsym(m_handle, name); }

private:
    void* m_handle;
};

struct BindingState {
    Binding table;
    std::string fileName = kWrapperFile;
    std::unique_ptr<SharedLibrary> library;
};

BindingState& state()
{
    // A function-local static: it is created on the first call, and every caller shares the same
    // binding.
    static BindingState s;
    return s;
}

// Tells the user why the editor cannot go on, then ends it.
[[noreturn]] void failAndEnd(const QString& text)
{
    zeb::showOkMessage(cautionCaption(), text);
    zeb::endEditor(1); // what the main window's SYS_END does
}

QString lastDlError()
{
    // dlerror gives the latest loader message or null, and a null gives an empty string in the
    // failure text.
    const char* error = dlerror();
    return error != nullptr ? QString::fromLocal8Bit(error) : QString();
}

// Loads `name` from the program's own folder when it is there, otherwise through the
// system's library search (a bare name: the current directory is not searched).
void* openBesideProgram(const QString& name)
{
    const QString own = zeb::programFolder() + QLatin1Char('/') + name;
    // The copy in the program's own folder is used only when that folder is known and the file is
    // there; otherwise the bare name goes to the system search.
    if (!zeb::programFolder().isEmpty() && QFileInfo::exists(own))
        return dlopen(own.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    return dlopen(name.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
}

// Loads the wrapper, beside the program first.
const SharedLibrary& wrapper()
{
    BindingState& s = state();
    // The library is opened only once; later calls reuse it until UseWrapperLibrary resets it.
    if (s.library)
        return *s.library;
    const QString name = QString::fromStdString(s.fileName);
    void* handle = openBesideProgram(name);
    if (handle == nullptr) {
        failAndEnd(QCoreApplication::translate("ZEB_610_USB_ACCSES",
                                               "ＵＳＢアクセスライブラリ %1 を読み込めませんでした。"
                                               "再度インストールを行なってください。\n\n%2")
                          .arg(name, lastDlError()));
    }
    s.library = std::make_unique<SharedLibrary>(handle);
    return *s.library;
}

// The entry `member` of the binding, looked up in the wrapper by `name` at first use.
template <auto Member>
auto entry(const char* name)
{
    // A reference into the table, so the address found is stored there and later calls skip dlsym.
    auto& function = state().table.*Member;
    if (function == nullptr) {
        void* address = wrapper().symbol(name);
        if (address == nullptr) {
            failAndEnd(QCoreApplication::translate("ZEB_610_USB_ACCSES",
                                                   "ＵＳＢアクセスライブラリ %1 に関数 %2 が見つかりません。"
                                                   "再度インストールを行なってください。")
                              .arg(QString::fromStdString(state().fileName), QLatin1String(name)));
        }
        // bit_cast turns the void* from dlsym into the slot's function-pointer type, which needs
        // the two to be the same size.
        function = std::bit_cast<std::remove_reference_t<decltype(function)>>(address);
    }
    return function;
}

} // namespace

QString FirstBoardSerial()
{
    // Loaded once; a missing library is looked for only once.
    static const std::unique_ptr<SharedLibrary> ports = []() -> std::unique_ptr<SharedLibrary> {
        void* handle = openBesideProgram(QStringLiteral("libzebb610usb-ports.so.1"));
        return handle != nullptr ? std::make_unique<SharedLibrary>(handle) : nullptr;
    }();
    if (!ports)
        return {};
    using List = decltype(&::ZebPortList);
    const auto list = std::bit_cast<List>(ports->symbol("ZebPortList"));
    ZebPortBoard first{};
    // Only one board entry is asked for; a missing function, or a count below 1, gives the empty
    // serial.
    if (list == nullptr || list(&first, 1) < 1)
        return {};
    return QString::fromUtf8(first.serial);
}

QString cautionCaption()
{
    return QCoreApplication::translate("ZEB_610_USB_ACCSES", " ご注意 ");
}

QString textVersion()
{
    return QCoreApplication::translate("ZEB_610_USB_ACCSES", "ＤＬＬのバージョンが不適切です。Ｖｅｒ １．ｘｘ を使用してください。！");
}

QString textNoBoard()
{
    return QCoreApplication::translate("ZEB_610_USB_ACCSES", "ＴＱ６１０搭載ボードを、ＵＳＢスロットに発見できませんでした。！");
}

QString textOpenFailed()
{
    return QCoreApplication::translate("ZEB_610_USB_ACCSES",
                                       "ＴＱ６１０搭載ボードのＵＳＢスロットが、正常にオープンできない状態にあります。！");
}

void UseWrapperLibrary(const char* fileName)
{
    BindingState& s = state();
    // The table is emptied and the library closed through SharedLibrary's destructor, so the next
    // call loads the new file.
    s.table = Binding{};
    s.library.reset();
    s.fileName = fileName;
}

void InstallBinding(const Binding& binding)
{
    // The whole table is replaced; slots left null are still looked up in the wrapper when first
    // used.
    state().table = binding;
}

std::int32_t ZebGetVersion()
{
    return entry<&Binding::ZebGetVersion>("ZebGetVersion")();
}

std::int32_t ZebCountDevice()
{
    return entry<&Binding::ZebCountDevice>("ZebCountDevice")();
}

ZebHandle ZebOpenHandle(std::int32_t index)
{
    return entry<&Binding::ZebOpenHandle>("ZebOpenHandle")(index);
}

std::int32_t ZebCloseHandle(ZebHandle handle)
{
    return entry<&Binding::ZebCloseHandle>("ZebCloseHandle")(handle);
}

std::int32_t ZebReadWord(ZebHandle handle, std::int32_t address, std::int16_t& value)
{
    // The wrapper fills an unsigned word, which is then taken as signed, so 0xFFFF becomes -1.
    std::uint16_t word = 0;
    const std::int32_t result =
        entry<&Binding::ZebReadWord>("ZebReadWord")(handle, static_cast<std::uint32_t>(address), &word);
    value = static_cast<std::int16_t>(word);
    return result;
}


std::int32_t ZebWriteWord(ZebHandle handle, std::int32_t address, std::int16_t value)
{
    return entry<&Binding::ZebWriteWord>("ZebWriteWord")(handle, static_cast<std::uint32_t>(address),
                                                         static_cast<std::uint16_t>(value));
}

PollTick::PollTick()
{
    // The one board access of the tick: the block read made by reading address 0.
    m_result0 = ZebReadWord(USB_HANDLE, 0, m_word0);
    API_RESULT = m_result0;
}

std::int16_t PollTick::ReadWord(std::int32_t address)
{
    if (address == 0) {
        // Address 0 is answered from the saved read, and API_RESULT is set back to that read's
        // result.
        API_RESULT = m_result0;
        return m_word0;
    }
    std::int16_t word = 0;
    API_RESULT = ZebReadWord(USB_HANDLE, address, word);
    return word;
}

QString HEX2(std::uint8_t value)
{
    // For example, HEX2(0x0A) gives "0A" and HEX4(-1) gives "FFFF", since the word is taken as
    // unsigned first.
    return QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

QString HEX4(std::int16_t value)
{
    return QString::number(static_cast<std::uint16_t>(value), 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

void REG_INIT()
{
    static constexpr std::array<std::pair<std::int32_t, std::int16_t>, 7> kStartValues{{
        {0x580, 0x0000}, // SCR
        {0x58E, 0x0013}, // BCR: 12 Mbps, full duplex, LF 0
        {0x58A, 0x0001}, // C1CR
        {0x58C, 0x0001}, // C2CR
        {0x584, 0x0000}, // HPR
        {0x586, 0x00FF}, // INT0R
        {0x588, 0x00FF}, // INT1R
    }};
    // Each write overwrites API_RESULT, so only the result of the last write is kept.
    for (const auto& [address, value] : kStartValues)
        API_RESULT = ZebWriteWord(USB_HANDLE, address, value);
}

void AREA_CLEAR()
{
    // Steps 2 bytes at a time, writing each word from the control area through the last byte of
    // the DRC area.
    for (std::int32_t address = kControlArea; address <= kLastAreaByte; address += 2)
        API_RESULT = ZebWriteWord(USB_HANDLE, address, 0);
}

void USB_OPEN()
{
    const std::int32_t version = ZebGetVersion();
    // Checking below 256 first ensures the hex text has at least three digits before the third
    // digit from the end is read. For example, 0x123 gives "123", which passes, while 0x1A05 gives
    // "1A05", whose third digit from the end is 'A', so it is refused.
    if (version < 256)
        failAndEnd(textVersion());
    // The hex digit of bits 11 to 8 must be 1: the 1.xx family.
    const QString digits = QString::number(version, 16).toUpper();
    if (digits.at(digits.size() - 3) != QLatin1Char('1'))
        failAndEnd(textVersion());

    // With no device counted the start-up stops; otherwise board 0 is the one opened.
    if (ZebCountDevice() == 0)
        failAndEnd(textNoBoard());

    USB_HANDLE = ZebOpenHandle(0);
    if (USB_HANDLE == ZEB_INVALID_HANDLE)
        failAndEnd(textOpenFailed());
}

void USB_CLOSE()
{
    // The result of ZebCloseHandle is not checked.
    ZebCloseHandle(USB_HANDLE);
}

} // namespace ZEB_610_USB_ACCSES
