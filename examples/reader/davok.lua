-- davok.lua: the init script.  The host runs it first, then app.lua.
-- It names the emulator's keys and the host's event codes for the app.

KEY = { UP = 17, DOWN = 18, LEFT = 19, RIGHT = 20, OK = 21, MENU = 22, BACK = 23,
        PREV = 24, NEXT = 25, QUIT = 40 }

-- davok_handle_event(0, code, value, 0) gets one of these codes:
EV_KEY = 123    -- value: the key
EV_END = 125    -- the run ends; value 0
EV_TICK = 126   -- a timer (value: its id, never 0) or an exposure (value: its x)
