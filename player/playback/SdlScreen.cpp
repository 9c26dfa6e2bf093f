#include "SdlScreen.h"

#include "Wakeup.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

SDL_Rect toSdl(const ScreenRect& r) { return SDL_Rect{r.x, r.y, r.w, r.h}; }

ScreenRect clipToScreen(const ScreenRect& r)
{
    const int x0 = std::max(r.x, 0);
    const int y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + std::max(r.w, 0), CSdlScreen::kWidth);
    const int y1 = std::min(r.y + std::max(r.h, 0), CSdlScreen::kHeight);
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// Xlib ends the process from whichever thread finds the display gone, while
// the other threads still run: static objects would be destroyed under them.
// Nothing of the player can go on without its display, so end at once.
void exitOnLostDisplay(Display* /*pDisplay*/, void* /*pData*/)
{
    static const char kText[] = "lumoplayer: the X display is gone\n";
    [[maybe_unused]] const ssize_t n = ::write(2, kText, sizeof kText - 1);
    _exit(1);
}

} // namespace

ScreenRect CSdlScreen::fitScreen(int nWidth, int nHeight)
{
    if (nWidth <= 0 || nHeight <= 0)
        return wholeScreen();
    // The largest 16:9 rectangle that fits, centred.
    int w = nWidth;
    int h = int(int64_t(w) * kHeight / kWidth);
    if (h > nHeight) {
        h = nHeight;
        w = int(int64_t(h) * kWidth / kHeight);
    }
    return {(nWidth - w) / 2, (nHeight - h) / 2, w, h};
}

struct CSdlScreen::Impl {
    // Owned by the render thread once it runs.
    SDL_Window* pWindow = nullptr;
    SDL_Renderer* pRenderer = nullptr;
    SDL_Texture* pImage = nullptr; // the persistent screen image (render target)
    // Picture overlays kept for reuse, most recently used first: a stream keeps its picture size,
    // so each picture finds the overlay of the one before it.
    struct Overlay {
        int w = 0;
        int h = 0;
        SDL_Texture* pTexture = nullptr;
    };
    static constexpr size_t kMaxOverlays = 8;
    std::deque<Overlay> overlays;
    // The software renderer draws into the window surface, which can be sent to X in parts: a
    // picture then only sends its own rectangle. The window surface a whole image went to last;
    // a different one (the window changed) gets the whole image first.
    bool bSoftware = false;
    SDL_Surface* pShownSurface = nullptr;
    bool bOwnWindow = false;
    bool bVideoInit = false;
    std::atomic<uint64_t> nPresents{0};

    // The X connection SDL draws through: the idle render thread sleeps until it has events
    // (an expose) or a task comes, with no periodic wake-up. Null on other video drivers.
    Display* pDisplay = nullptr;

    std::thread renderThread;
    std::mutex queueMutex;
    CWakeup wakeup; // signalled for every task and for the quit
    std::deque<std::packaged_task<bool()>> tasks;
    bool bQuit = false;

    mutable std::mutex stateMutex;
    bool bOpen = false;
    std::string strError;

    void setError(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        strError = what + ": " + SDL_GetError();
    }

    bool open(unsigned long nNativeWindow);
    void close();
    void loop();
    void waitForWork();

    // Runs `fn` on the render thread and waits for its result; false when the screen is closed.
    bool call(std::function<bool()> fn)
    {
        std::packaged_task<bool()> task(std::move(fn));
        std::future<bool> result = task.get_future();
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (bQuit)
                return false;
            tasks.push_back(std::move(task));
        }
        wakeup.signal();
        return result.get();
    }

    void handleWindowEvents();
    void watchExposure();
    bool fillBlackNow(const ScreenRect& rect);
    bool showNow();
    bool showRectNow(const ScreenRect& rect);
    SDL_Texture* overlayFor(int w, int h);
};

bool CSdlScreen::Impl::open(unsigned long nNativeWindow)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        setError("SDL video init failed");
        return false;
    }
    bVideoInit = true;

    if (nNativeWindow != 0) {
        pWindow = SDL_CreateWindowFrom(reinterpret_cast<void*>(static_cast<uintptr_t>(nNativeWindow)));
        if (pWindow)
            watchExposure();
    } else {
        bOwnWindow = true;
        pWindow = SDL_CreateWindow("lumoplayer", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                   kWidth, kHeight, SDL_WINDOW_SHOWN);
    }
    if (!pWindow) {
        setError("SDL window failed");
        return false;
    }

    // The software renderer works on any X window, foreign ones included, and keeps what it drew;
    // a driver named in SDL_RENDER_DRIVER is honoured instead. Its window surface goes straight to
    // X (not through an OpenGL texture), which a window borrowed from Qt needs.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    const Uint32 flags = SDL_GetHint(SDL_HINT_RENDER_DRIVER) ? 0 : SDL_RENDERER_SOFTWARE;
    pRenderer = SDL_CreateRenderer(pWindow, -1, flags);
    if (!pRenderer && flags != SDL_RENDERER_SOFTWARE)
        pRenderer = SDL_CreateRenderer(pWindow, -1, SDL_RENDERER_SOFTWARE);
    if (!pRenderer) {
        setError("SDL renderer failed");
        return false;
    }
    SDL_RendererInfo info;
    bSoftware = SDL_GetRendererInfo(pRenderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    // Opaque 32-bit pixels, the format X windows of depth 24 have and the one the software renderer
    // converts YV12 overlays to: copying a picture into the image and the image to the window is
    // then a plain copy of rows, not a per-pixel conversion or alpha blend.
    pImage = SDL_CreateTexture(pRenderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, kWidth, kHeight);
    if (!pImage || SDL_SetTextureBlendMode(pImage, SDL_BLENDMODE_NONE) != 0) {
        setError("SDL screen image failed");
        return false;
    }
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (SDL_GetWindowWMInfo(pWindow, &wm) && wm.subsystem == SDL_SYSWM_X11)
        pDisplay = wm.info.x11.display;
    fillBlackNow(CSdlScreen::wholeScreen());
    showNow();
    return true;
}

void CSdlScreen::Impl::close()
{
    for (const Overlay& o : overlays)
        SDL_DestroyTexture(o.pTexture);
    overlays.clear();
    if (pImage)
        SDL_DestroyTexture(pImage);
    if (pRenderer)
        SDL_DestroyRenderer(pRenderer);
    if (pWindow)
        SDL_DestroyWindow(pWindow); // a foreign window is only let go, not destroyed
    pImage = nullptr;
    pRenderer = nullptr;
    pWindow = nullptr;
    if (bVideoInit)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    bVideoInit = false;
}

void CSdlScreen::Impl::loop()
{
    for (;;) {
        std::packaged_task<bool()> task;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (!tasks.empty()) {
                task = std::move(tasks.front());
                tasks.pop_front();
            } else if (bQuit) {
                return;
            }
        }
        if (task.valid()) {
            task();
            continue;
        }
        // Drawing may have read events off the connection into Xlib's queue, where poll()
        // cannot see them.
        if (pDisplay && XEventsQueued(pDisplay, QueuedAlready) > 0) {
            handleWindowEvents();
            continue;
        }
        waitForWork();
    }
}

void CSdlScreen::Impl::waitForWork()
{
    pollfd p[2] = {{wakeup.fd(), POLLIN, 0}, {pDisplay ? ConnectionNumber(pDisplay) : -1, POLLIN, 0}};
    int r;
    do {
        r = ::poll(p, pDisplay ? 2 : 1, -1);
    } while (r < 0 && errno == EINTR);
    if (r > 0 && p[0].revents != 0)
        wakeup.clear(); // tasks are queued before the signal: the next look at the queue sees them
    if (r > 0 && pDisplay && p[1].revents != 0)
        handleWindowEvents();
}

void CSdlScreen::Impl::watchExposure()
{
    // SDL does not ask X for the expose events of a window it borrowed; add them to what SDL
    // already listens for on its own connection (the owner's selection is separate).
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(pWindow, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) != 0)
        XSelectInput(info.info.x11.display, info.info.x11.window, attributes.your_event_mask | ExposureMask);
    XSetIOErrorExitHandler(info.info.x11.display, exitOnLostDisplay, nullptr);
}

void CSdlScreen::Impl::handleWindowEvents()
{
    // Nobody else reads SDL events in the player. A window that was covered or unmapped gets
    // its picture back at once, also while playback is stopped or paused.
    SDL_PumpEvents();
    bool bExposed = false;
    SDL_Event events[16];
    int n = 0;
    while ((n = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0) {
        for (int i = 0; i < n; ++i) {
            if (events[i].type == SDL_WINDOWEVENT && events[i].window.event == SDL_WINDOWEVENT_EXPOSED)
                bExposed = true;
        }
    }
    if (bExposed)
        showNow();
}

bool CSdlScreen::Impl::fillBlackNow(const ScreenRect& rect)
{
    const ScreenRect r = clipToScreen(rect);
    if (r.isEmpty())
        return false;
    const SDL_Rect sr = toSdl(r);
    return SDL_SetRenderTarget(pRenderer, pImage) == 0 && SDL_SetRenderDrawColor(pRenderer, 0, 0, 0, 255) == 0
        && SDL_RenderFillRect(pRenderer, &sr) == 0;
}

bool CSdlScreen::Impl::showNow()
{
    if (SDL_SetRenderTarget(pRenderer, nullptr) != 0)
        return false;
    int w = kWidth;
    int h = kHeight;
    SDL_GetRendererOutputSize(pRenderer, &w, &h);
    const ScreenRect fitted = fitScreen(w, h);
    if (w != kWidth || h != kHeight) {
        // A window of another size (full screen): the image scaled to fit, black bars around it.
        SDL_SetRenderDrawColor(pRenderer, 0, 0, 0, 255);
        SDL_RenderClear(pRenderer);
    }
    const SDL_Rect dst = toSdl(fitted);
    if (SDL_RenderCopy(pRenderer, pImage, nullptr, &dst) != 0)
        return false;
    SDL_RenderPresent(pRenderer);
    ++nPresents;
    pShownSurface = bSoftware ? SDL_GetWindowSurface(pWindow) : nullptr;
    return true;
}

bool CSdlScreen::Impl::showRectNow(const ScreenRect& rect)
{
    int w = kWidth;
    int h = kHeight;
    SDL_GetRendererOutputSize(pRenderer, &w, &h);
    if (!bSoftware || w != kWidth || h != kHeight)
        return showNow();
    const SDL_Rect r = toSdl(clipToScreen(rect));
    if (SDL_SetRenderTarget(pRenderer, nullptr) != 0 || SDL_RenderCopy(pRenderer, pImage, &r, &r) != 0
        || SDL_RenderFlush(pRenderer) != 0)
        return false;
    // The rest of the window surface holds the image already unless the surface is new.
    if (!pShownSurface || SDL_GetWindowSurface(pWindow) != pShownSurface
        || SDL_UpdateWindowSurfaceRects(pWindow, &r, 1) != 0)
        return showNow();
    ++nPresents;
    return true;
}

SDL_Texture* CSdlScreen::Impl::overlayFor(int w, int h)
{
    for (auto it = overlays.begin(); it != overlays.end(); ++it) {
        if (it->w == w && it->h == h) {
            const Overlay found = *it;
            overlays.erase(it);
            overlays.push_front(found);
            return found.pTexture;
        }
    }
    SDL_Texture* pTexture = SDL_CreateTexture(pRenderer, SDL_PIXELFORMAT_YV12, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!pTexture)
        return nullptr;
    if (overlays.size() >= kMaxOverlays) {
        SDL_DestroyTexture(overlays.back().pTexture);
        overlays.pop_back();
    }
    overlays.push_front(Overlay{w, h, pTexture});
    return pTexture;
}

CSdlScreen::CSdlScreen(unsigned long nNativeWindow)
    : m_pImpl(std::make_unique<Impl>())
{
    Impl* p = m_pImpl.get();
    std::promise<bool> opened;
    std::future<bool> openedResult = opened.get_future();
    p->renderThread = std::thread([p, nNativeWindow, opened = std::move(opened)]() mutable {
        pthread_setname_np(pthread_self(), "CSdlScreen"); // told apart in profiles
        const bool bOk = p->open(nNativeWindow);
        {
            std::lock_guard<std::mutex> lock(p->stateMutex);
            p->bOpen = bOk;
        }
        opened.set_value(bOk);
        if (bOk)
            p->loop();
        p->close();
    });
    if (!openedResult.get()) {
        std::lock_guard<std::mutex> lock(p->queueMutex);
        p->bQuit = true;
    }
}

CSdlScreen::~CSdlScreen()
{
    {
        std::lock_guard<std::mutex> lock(m_pImpl->queueMutex);
        m_pImpl->bQuit = true;
    }
    m_pImpl->wakeup.signal();
    if (m_pImpl->renderThread.joinable())
        m_pImpl->renderThread.join();
}

uint64_t CSdlScreen::presentCount() const { return m_pImpl->nPresents.load(); }

bool CSdlScreen::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->stateMutex);
    return m_pImpl->bOpen;
}

std::string CSdlScreen::errorText() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->stateMutex);
    return m_pImpl->strError;
}

bool CSdlScreen::drawPicture(const ScreenRect& rect, const PictureWriter& write)
{
    if (rect.isEmpty() || !write)
        return false;
    Impl* p = m_pImpl.get();
    return p->call([p, rect, &write]() {
        SDL_Texture* pOverlay = p->overlayFor(rect.w, rect.h);
        if (!pOverlay) {
            p->setError("SDL overlay failed");
            return false;
        }
        void* pPixels = nullptr;
        int nPitch = 0;
        bool bDrawn = false;
        if (SDL_LockTexture(pOverlay, nullptr, &pPixels, &nPitch) == 0) {
            // A locked YV12 texture is one block: Y, then V, then U, chroma at half pitch and rows.
            uint8_t* pY = static_cast<uint8_t*>(pPixels);
            const int nChromaPitch = (nPitch + 1) / 2;
            uint8_t* pV = pY + static_cast<size_t>(nPitch) * static_cast<size_t>(rect.h);
            uint8_t* pU = pV + static_cast<size_t>(nChromaPitch) * static_cast<size_t>((rect.h + 1) / 2);
            uint8_t* const planes[3] = {pY, pU, pV};
            const int strides[3] = {nPitch, nChromaPitch, nChromaPitch};
            bDrawn = write(planes, strides);
            SDL_UnlockTexture(pOverlay);
        }
        if (bDrawn) {
            const SDL_Rect dst = toSdl(rect);
            bDrawn = SDL_SetRenderTarget(p->pRenderer, p->pImage) == 0
                && SDL_RenderCopy(p->pRenderer, pOverlay, nullptr, &dst) == 0 && p->showRectNow(rect);
        }
        return bDrawn;
    });
}

bool CSdlScreen::drawPlanes(const ScreenRect& rect, const uint8_t* const planes[3], const int strides[3])
{
    if (rect.isEmpty())
        return false;
    Impl* p = m_pImpl.get();
    return p->call([p, rect, planes, strides]() {
        SDL_Texture* pOverlay = p->overlayFor(rect.w, rect.h);
        if (!pOverlay) {
            p->setError("SDL overlay failed");
            return false;
        }
        const SDL_Rect dst = toSdl(rect);
        return SDL_UpdateYUVTexture(pOverlay, nullptr, planes[0], strides[0], planes[1], strides[1], planes[2],
                                    strides[2]) == 0
            && SDL_SetRenderTarget(p->pRenderer, p->pImage) == 0
            && SDL_RenderCopy(p->pRenderer, pOverlay, nullptr, &dst) == 0 && p->showRectNow(rect);
    });
}

bool CSdlScreen::fillBlack(const ScreenRect& rect)
{
    Impl* p = m_pImpl.get();
    return p->call([p, rect] { return p->fillBlackNow(rect); });
}

bool CSdlScreen::setOutputSize(int nWidth, int nHeight)
{
    Impl* p = m_pImpl.get();
    return p->call([p, nWidth, nHeight] {
        // The window was resized by its owner; SDL learns the size here and the
        // renderer takes a window surface of that size.
        SDL_SetWindowSize(p->pWindow, nWidth, nHeight);
        p->pShownSurface = nullptr;
        return p->showNow();
    });
}

bool CSdlScreen::show()
{
    Impl* p = m_pImpl.get();
    return p->call([p] { return p->showNow(); });
}

bool CSdlScreen::clearAndShow()
{
    Impl* p = m_pImpl.get();
    return p->call([p] { return p->fillBlackNow(CSdlScreen::wholeScreen()) && p->showNow(); });
}

RgbImage CSdlScreen::readPixels(const ScreenRect& rect)
{
    const ScreenRect r = clipToScreen(rect);
    RgbImage image;
    if (r.isEmpty())
        return image;
    Impl* p = m_pImpl.get();
    const bool bOk = p->call([p, r, &image] {
        std::vector<uint8_t> rgb(static_cast<size_t>(r.w) * static_cast<size_t>(r.h) * 3);
        const SDL_Rect sr = toSdl(r);
        if (SDL_SetRenderTarget(p->pRenderer, p->pImage) != 0
            || SDL_RenderReadPixels(p->pRenderer, &sr, SDL_PIXELFORMAT_RGB24, rgb.data(), r.w * 3) != 0)
            return false;
        image.nWidth = r.w;
        image.nHeight = r.h;
        image.rgb = std::move(rgb);
        return true;
    });
    return bOk ? image : RgbImage{};
}
