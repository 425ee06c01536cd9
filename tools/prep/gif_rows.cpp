// The first frame of a GIF through giflib, laid on the logical screen as
// stb_image laid it: pixels of the frame in its palette colours (the
// transparent index and indices past the palette clear), the rest of the
// screen the background colour when its index is above 0, else clear.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "format_decoders.h"

namespace prep {

namespace {

struct gifInput {
    byteCursor cursor;
    // Once the frame's data begins: where its next sub-block's length byte
    // is, and how many sub-blocks have passed; giflib reads them unseen.
    uint64_t nextSubBlock = 0;
    bool watching = false;
    long long subBlocks = 0;
};

int readBytes(GifFileType* gif, GifByteType* out, int count) {
    auto* input = static_cast<gifInput*>(gif->UserData);
    if (count <= 0) return 0;
    const uint64_t from = input->cursor.position();
    const size_t got = input->cursor.read(out, static_cast<size_t>(count));
    for (; input->watching && input->nextSubBlock < from + got; ++input->subBlocks) {
        const unsigned length = out[input->nextSubBlock - from];
        input->nextSubBlock += 1 + length;
        if (length == 0) input->watching = false;
    }
    return static_cast<int>(got);
}

struct gifClose {
    void operator()(GifFileType* gif) const {
        int ignored;
        DGifCloseFile(gif, &ignored);
    }
};

class gifRows : public imageRows {
public:
    gifRows(byteSource& source, const imageLimits& limits) : _input{byteCursor(source)}, _limits(limits) {
        int error = 0;
        _gif.reset(DGifOpen(&_input, readBytes, &error));
        if (!_gif) fail(error);
        checkDimensions(uint64_t(_gif->SWidth), uint64_t(_gif->SHeight), limits);
        width = _gif->SWidth;
        height = _gif->SHeight;
        channels = 4;
        if (_gif->SColorMap && _gif->SBackGroundColor > 0) {
            const ColorMapObject& map = *_gif->SColorMap;
            if (_gif->SBackGroundColor < map.ColorCount) {
                const GifColorType& c = map.Colors[_gif->SBackGroundColor];
                _background = {c.Red, c.Green, c.Blue, 255};
            } else {
                _background = {0, 0, 0, 255};
            }
        } else if (_gif->SBackGroundColor > 0) {
            _background = {0, 0, 0, 255};
        }
        findFirstFrame();
    }

    void start() override {
        if (!_frame.Interlace) return;
        checkWholePicture("an interlaced GIF", uint64_t(_frame.Width) * _frame.Height, _limits);
        _whole.resize(size_t(_frame.Width) * _frame.Height);
        // Rows of the four passes: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
        const int first[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = first[pass]; y < _frame.Height; y += step[pass])
                readLine(_whole.data() + size_t(y) * _frame.Width);
    }

    void next(unsigned char* row) override {
        for (int x = 0; x < width; ++x) std::memcpy(row + x * 4, _background.data(), 4);
        const int frameRow = _row++ - _frame.Top;
        if (frameRow < 0 || frameRow >= _frame.Height || _frame.Width == 0) return;
        const unsigned char* indices;
        if (_frame.Interlace) {
            indices = _whole.data() + size_t(frameRow) * _frame.Width;
        } else {
            _line.resize(_frame.Width);
            readLine(_line.data());
            indices = _line.data();
        }
        unsigned char* out = row + size_t(_frame.Left) * 4;
        for (int x = 0; x < _frame.Width; ++x, out += 4) {
            int i = indices[x];
            if (i == _transparent || i >= _palette->ColorCount) {
                std::memset(out, 0, 4);
            } else {
                const GifColorType& c = _palette->Colors[i];
                out[0] = c.Red;
                out[1] = c.Green;
                out[2] = c.Blue;
                out[3] = 255;
            }
        }
    }

private:
    // Reads records up to the first image descriptor, keeping the transparent
    // index of the last graphic control extension before it.
    void findFirstFrame() {
        for (;;) {
            GifRecordType type;
            if (DGifGetRecordType(_gif.get(), &type) == GIF_ERROR) fail(_gif->Error);
            if (type == IMAGE_DESC_RECORD_TYPE) break;
            if (type == TERMINATE_RECORD_TYPE) throw invalidImage("GIF", "no image");
            if (type != EXTENSION_RECORD_TYPE) throw invalidImage("GIF", "unknown block");
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(_gif.get(), &code, &block) == GIF_ERROR) fail(_gif->Error);
            checkStructures("blocks", ++_input.subBlocks, _limits);
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4) _transparent = (block[1] & 1) ? block[4] : -1;
            for (; block; checkStructures("blocks", ++_input.subBlocks, _limits))
                if (DGifGetExtensionNext(_gif.get(), &block) == GIF_ERROR) fail(_gif->Error);
        }
        if (DGifGetImageDesc(_gif.get()) == GIF_ERROR) fail(_gif->Error);
        // giflib has read the descriptor, its colour table and the code size;
        // the sub-blocks follow.
        _input.nextSubBlock = _input.cursor.position();
        _input.watching = true;
        _frame = _gif->Image;
        if (_frame.Left < 0 || _frame.Top < 0 || _frame.Width < 0 || _frame.Height < 0 ||
            _frame.Left + _frame.Width > width || _frame.Top + _frame.Height > height)
            throw invalidImage("GIF", "a frame outside the picture");
        _palette = _frame.ColorMap ? _frame.ColorMap : _gif->SColorMap;
        if (!_palette) throw invalidImage("GIF", "no colour table");
    }

    void readLine(unsigned char* out) {
        if (DGifGetLine(_gif.get(), out, _frame.Width) == GIF_ERROR) fail(_gif->Error);
        checkStructures("blocks", _input.subBlocks, _limits);
    }

    [[noreturn]] void fail(int error) {
        if (_input.cursor.ioError()) throw readError(_input.cursor.ioError());
        // giflib names the part it could not read, not that the file ended.
        if (_input.cursor.overran()) throw truncatedImage();
        switch (error) {
            // The data ends, or its codes end, before every pixel has come.
            case D_GIF_ERR_READ_FAILED:
            case D_GIF_ERR_EOF_TOO_SOON:
            case D_GIF_ERR_IMAGE_DEFECT: throw truncatedImage();
            case D_GIF_ERR_NOT_GIF_FILE: throw invalidImage("GIF", "bad signature");
            case D_GIF_ERR_NO_SCRN_DSCR:
            case D_GIF_ERR_NO_IMAG_DSCR: throw invalidImage("GIF", "bad descriptor");
            case D_GIF_ERR_NO_COLOR_MAP: throw invalidImage("GIF", "no colour table");
            case D_GIF_ERR_WRONG_RECORD: throw invalidImage("GIF", "unknown block");
            case D_GIF_ERR_DATA_TOO_BIG: throw invalidImage("GIF", "more pixel data than the frame holds");
            case D_GIF_ERR_NOT_ENOUGH_MEM: throw tooLargeToDecode("out of memory");
            default: throw invalidImage("GIF", "corrupt data");
        }
    }

    gifInput _input;
    const imageLimits _limits;
    std::unique_ptr<GifFileType, gifClose> _gif;
    GifImageDesc _frame{};
    const ColorMapObject* _palette = nullptr;
    int _transparent = -1;
    std::array<unsigned char, 4> _background{0, 0, 0, 0};
    std::vector<unsigned char> _whole, _line;
    int _row = 0;
};

}  // namespace

std::unique_ptr<imageRows> openGif(byteSource& source, const imageLimits& limits) {
    return std::make_unique<gifRows>(source, limits);
}

}  // namespace prep
