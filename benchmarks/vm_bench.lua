-- The loops of vm_bench.cpp in Lua (5.4, and LuaJIT 2.1 with -joff: the
-- file keeps to what both accept), each timed with os.clock five
-- times; prints one line per loop: its name and its best loop iterations
-- per second.
local N = 10000000

local function arith(n)
  local acc, i = 0, 0
  while i < n do
    acc = acc * 0.5 + i
    i = i + 1
  end
  return acc
end

local function fields(n)
  local ent = { health = 0 }
  local i = 0
  while i < n do
    ent.health = ent.health + 1
    i = i + 1
  end
  return ent.health
end

local function inc(x)
  return x + 1
end

local function calls(n)
  local acc, i = 0, 0
  while i < n do
    acc = inc(acc)
    i = i + 1
  end
  return acc
end

-- A host (C) function taking and returning a number, like the VM builtin.
local abs = math.abs
local function builtins(n)
  local acc, i = 0, 0
  while i < n do
    acc = abs(acc)
    i = i + 1
  end
  return acc
end

for _, loop in ipairs({ { "arith", arith }, { "fields", fields }, { "calls", calls }, { "builtins", builtins } }) do
  local name, f = loop[1], loop[2]
  f(N / 10) -- warm up
  local best = math.huge
  for _ = 1, 5 do
    local start = os.clock()
    f(N)
    best = math.min(best, os.clock() - start)
  end
  print(string.format("%s %.0f", name, N / best))
end
