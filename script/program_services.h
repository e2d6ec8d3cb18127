#pragma once
// What the program registry needs of the floors above it (resources, the widget toolkit's windows, the scene
// layer, quests, the tick's key snapshot, the backdrop, the game screen's settings), behind one interface that
// script/ owns. The subsystems that own these install the real one at start-up (app/ wires it); tests install
// fakes. The default answers "nothing there": no resource, no scene layer, no window toolkit.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script/object.h"

namespace qxn::gfx {
class Graphics;
}

namespace qxn::script {

class VMGame;

// A window of a program as the registry drives it (the widget toolkit's Window).
class ScriptWindow {
 public:
  virtual ~ScriptWindow() = default;
  // Event kinds 1 cycle, 2 received message, 3 UI cycle, 4 draw; suspended: the program's VM is paused.
  virtual void dispatch(int32_t kind, bool suspended) = 0;
  virtual bool isVisible() const = 0;
  virtual void setVisible(bool visible) = 0;
  virtual bool isCapturing() const = 0;  // takes every point and the keys of the tick
  virtual bool isModal() const = 0;
  // Element i of the window's property array ([5] width, [6] height, [7] x, [8] y, [20] paint function).
  virtual int32_t element(int32_t i) const = 0;
  virtual int32_t childCount() const = 0;
  // The name of the script function the window calls for an event kind; empty clears it.
  virtual void setHandler(int32_t kind, const std::u16string& functionName) = 0;
  // The widget under a screen point (skipping the children a window excludes from hits when asked), or null.
  virtual Ref widgetAt(int32_t x, int32_t y, bool skipExcluded) = 0;
  // Destroys the window with all its children.
  virtual void destroy() = 0;
};

class ProgramServices {
 public:
  virtual ~ProgramServices() = default;

  // Resources: the stored bytes of a file (".etf" files gzipped), and a request to fetch one from the server.
  virtual std::optional<std::vector<uint8_t>> resourceBytes(const std::string& name);
  virtual void requestAsync(const std::string& name);

  // Windows and widgets.
  virtual std::shared_ptr<ScriptWindow> createWindow(VMGame& owner, int32_t kind, std::shared_ptr<IntArray> properties,
                                                     bool flag, const std::u16string& name);
  virtual void addChild(const Ref& container, const Ref& widget);
  virtual void insertChild(const Ref& container, const Ref& widget, int32_t index);
  virtual void removeChild(const Ref& container, const Ref& widget);
  virtual bool noBackdrop();  // the windows' no-backdrop flag
  virtual void drawBackdrop(gfx::Graphics& g, int32_t width, int32_t height);

  // The world's scene layer, quests and input.
  virtual bool sceneLayerExists();
  virtual int32_t sceneBaseOffset();
  virtual void sceneProgramLoaded(int32_t value);
  virtual void raiseQuestEvent(int32_t bit);
  virtual void dropTickKeys();  // the tick's key snapshot becomes 0

  // The game screen: its table of cacheable script names, screen size, and the natives' shared table.
  virtual bool isCacheable(const std::u16string& name);
  virtual std::string uiModel();  // the UI variant in bundle file names
  virtual int32_t screenWidth();
  virtual int32_t screenHeight();
  virtual void clearNativeSharedTable();

  static std::shared_ptr<ProgramServices> get();
  static void set(std::shared_ptr<ProgramServices> services);
  static void reset();
};

}  // namespace qxn::script
