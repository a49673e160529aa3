-- Sample Lua script: quick replies in the chat.
script_name('chat-helper')
function main()
  while true do wait(1000) end
end
